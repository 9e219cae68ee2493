// A label value as the exposition writes it, from any name a device or a
// mount may carry: one line, every quote and backslash escaped, and read
// back as the format reads it, the same UTF-8 text.

#include "metrics/prometheus.h"
#include "tests/fuzz/fuzzcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString value = fuzz::text(data, size);
    const QByteArray escaped = metrics::prometheus::escapeLabelValue(value);
    fuzz::check(!escaped.contains('\n'), "one line", value);
    QByteArray unescaped;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        const char c = escaped.at(i);
        fuzz::check(c != '"', "no bare quote", value);
        if (c != '\\') {
            unescaped += c;
            continue;
        }
        fuzz::check(i + 1 < escaped.size(), "no backslash at the end", value);
        const char next = escaped.at(++i);
        fuzz::check(next == '\\' || next == '"' || next == 'n', "only the three escapes", value);
        unescaped += next == 'n' ? '\n' : next;
    }
    fuzz::check(unescaped == value.toUtf8(), "reads back as the same text", value);
    return 0;
}

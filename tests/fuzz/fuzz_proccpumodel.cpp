// The CPU model of /proc/cpuinfo on any text: the first "model name" value,
// else the first non-empty "Model" or "Hardware" value.

#include "metrics/procparsers.h"
#include "tests/fuzz/fuzzcheck.h"

namespace {

QString reference(const QString& text)
{
    QString fallback;
    for (const QString& line : fuzz::lines(text)) {
        const qsizetype colon = line.indexOf(u':');
        if (colon < 1)
            continue;
        const QString key = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        if (key == QLatin1String("model name"))
            return value;
        if (fallback.isEmpty() &&
            (key == QLatin1String("Model") || key == QLatin1String("Hardware")))
            fallback = value;
    }
    return fallback;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = fuzz::text(data, size);
    const QString got = metrics::proc::parseCpuModel(text);
    const QString want = reference(text);

    fuzz::check(got == want, "model as the first deciding line gives it",
                QStringLiteral("\"%1\", expected \"%2\"").arg(got, want));
    // A value of one line, trimmed.
    fuzz::check(!got.contains(u'\n') && got == got.trimmed(), "model is one trimmed line");
    return 0;
}

// KEY=VALUE lookups in uevent texts of /sys on any text. Input: the key on
// the first line, the uevent text after it.

#include "collect/linux/kerneltext.h"
#include "tests/fuzz/fuzzcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString input = fuzz::text(data, size);
    const qsizetype end = input.indexOf(u'\n');
    const QString key = end < 0 ? input : input.left(end);
    const QString text = end < 0 ? QString() : input.mid(end + 1);

    const QStringView got = collect::ueventValue(text, key);

    // The first line that starts with the key and an equals sign decides.
    QString want;
    for (const QString& line : fuzz::lines(text)) {
        if (line.startsWith(key + u'=')) {
            want = line.mid(key.size() + 1).trimmed();
            break;
        }
    }
    fuzz::check(got == want, "the value of the first line of the key",
                QStringLiteral("\"%1\", expected \"%2\"").arg(got.toString(), want));
    // A view into the text it was given.
    if (!got.isEmpty())
        fuzz::check(got.data() >= text.constData() &&
                        got.data() + got.size() <= text.constData() + text.size(),
                    "the value lies within the text");
    return 0;
}

// /proc/self/mountinfo on any text: one entry per line that has its fields
// and the lone "-" after the optional ones, the escapes decoded.

#include "collect/linux/mountinfo.h"
#include "tests/fuzz/fuzzcheck.h"

#include <QFile>

namespace {

QByteArray unescaped(const QByteArray& field)
{
    QByteArray text;
    for (qsizetype i = 0; i < field.size(); ++i) {
        const auto octal = [&field](qsizetype at) {
            return at < field.size() && field[at] >= '0' && field[at] <= '7';
        };
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            text.append(
                char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            text.append(field[i]);
        }
    }
    return text;
}

QList<collect::MountEntry> reference(const QByteArray& text)
{
    QList<collect::MountEntry> entries;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        // A text that ends with a line feed has no line after it.
        if (n == lines.size() - 1 && lines[n].isEmpty())
            break;
        // Every blank separates, and the reader looks at the first 64 fields only.
        QList<QByteArray> f = lines[n].split(' ');
        if (f.size() > 64)
            f.resize(64);
        qsizetype separator = -1;
        for (qsizetype i = 6; i < f.size(); ++i) {
            if (f[i] == "-") {
                separator = i;
                break;
            }
        }
        if (separator < 0 || separator + 2 >= f.size())
            continue;
        entries.append({QFile::decodeName(unescaped(f[4])), unescaped(f[separator + 1]),
                        unescaped(f[separator + 2]), f[2], unescaped(f[3])});
    }
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<collect::MountEntry> got = collect::parseMountInfo(text);
    const QList<collect::MountEntry> want = reference(text);

    fuzz::check(got.size() == want.size(), "one entry per full mount line",
                QStringLiteral("%1 entries, expected %2").arg(got.size()).arg(want.size()));
    for (qsizetype i = 0; i < got.size(); ++i) {
        const collect::MountEntry& g = got.at(i);
        const collect::MountEntry& w = want.at(i);
        fuzz::check(g.mountPoint == w.mountPoint && g.fsType == w.fsType && g.source == w.source &&
                        g.fileSystem == w.fileSystem && g.root == w.root,
                    "mount entry as its line reads",
                    QStringLiteral("entry %1: \"%2\" %3 %4, expected \"%5\" %6 %7")
                        .arg(QString::number(i), g.mountPoint, QString::fromLatin1(g.fsType),
                             QString::fromLatin1(g.source), w.mountPoint,
                             QString::fromLatin1(w.fsType), QString::fromLatin1(w.source)));
        collect::isSystemMount(g);
    }
    return 0;
}

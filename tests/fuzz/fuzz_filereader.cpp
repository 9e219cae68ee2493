// The file reader on any bytes: the text of a file is its bytes as UTF-8,
// however large the file and whatever the reader read before. Input: the
// first byte says how many times the rest is repeated in the file (so files
// grow past the reader's buffer), the rest is the content.

#include "collect/linux/filereader.h"
#include "collect/linux/heldfiles.h"
#include "tests/fuzz/fuzzcheck.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fuzz::fail("the scratch file cannot be written", path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir root;
    if (!root.isValid())
        fuzz::fail("no scratch directory");

    const int repeats = size > 0 ? 1 + data[0] % 32 : 1;
    const QByteArray content =
        size > 0 ? QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1))
                 : QByteArray();
    const QByteArray large = content.repeated(repeats);

    write(root.filePath(QStringLiteral("large")), large);
    write(root.filePath(QStringLiteral("small")), content);

    collect::FileReader files(root.path());
    QString text;
    files.read(u"large", text);
    fuzz::check(text == QString::fromUtf8(large), "a file reads as its bytes in UTF-8");
    // The same text object and buffer, a shorter file: nothing of the last one stays.
    files.read(u"small", text);
    fuzz::check(text == QString::fromUtf8(content), "a shorter file after a longer one");
    files.read(u"missing", text);
    fuzz::check(text.isEmpty(), "a missing file reads as empty");
    fuzz::check(files.read(u"large") == QString::fromUtf8(large), "a file read once");
    fuzz::check(files.readBytes(u"large") == QByteArrayView(large), "a file's bytes as they are");
    fuzz::check(files.readBytes(u"missing").isEmpty(), "a missing file has no bytes");

    // Held open below a directory: the same texts, and a file written anew
    // in place reads as its new bytes; a leading slash stays below the
    // directory; below a missing directory nothing is there.
    collect::HeldFiles top(files, u".", 4);
    fuzz::check(top.readBytes(0, u"large") == QByteArrayView(large), "a held file");
    top.finish(1);
    write(root.filePath(QStringLiteral("large")), content);
    fuzz::check(top.readBytes(0, u"large") == QByteArrayView(content),
                "a held file written anew, shorter");
    fuzz::check(top.readBytes(1, u"//small") == QByteArrayView(content),
                "a leading slash stays below the directory");
    collect::HeldFiles nowhere(files, u"nowhere", 4);
    fuzz::check(nowhere.readBytes(0, u"large").isEmpty(), "nothing below a missing directory");
    return 0;
}

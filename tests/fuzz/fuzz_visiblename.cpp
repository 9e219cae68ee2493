// A name's bytes as visible text: UTF-8 that reads as no escape is kept as it
// is, the text leads back to the bytes (so no two names share one), and on a
// terminal it shows no control character and still leads back to them.

#include "metrics/visiblenames.h"
#include "tests/fuzz/fuzzcheck.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace {

// The bytes a terminal line of an escaped name stands for: \\ a backslash,
// \xHH a byte, anything else its UTF-8.
QByteArray readBack(const QString& shown)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i] == u'\\' && i + 1 < shown.size() && shown[i + 1] == u'\\') {
            bytes.append('\\');
            ++i;
        } else if (shown[i] == u'\\' && i + 3 < shown.size() && shown[i + 1] == u'x') {
            bytes.append(char(shown.mid(i + 2, 2).toUInt(nullptr, 16)));
            i += 3;
        } else {
            const qsizetype units = shown[i].isHighSurrogate() ? 2 : 1;
            bytes.append(shown.mid(i, units).toUtf8());
            i += units - 1;
        }
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = metrics::visibleName(bytes);

    QByteArray back;
    metrics::appendNameBytes(back, text);
    fuzz::check(back == bytes, "the text leads back to the name's bytes", text);

    // Qt's own decoder, which keeps a leading byte order mark when asked to.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    const QString decoded = decoder.decode(bytes);
    const bool utf8 = !decoder.hasError();
    const bool readsAsEscape =
        QRegularExpression(QStringLiteral("\\\\x[0-9a-f]{2}")).match(decoded).hasMatch();
    if (utf8 && !readsAsEscape)
        fuzz::check(text == decoded, "UTF-8 that reads as no escape is its text", text);
    else
        fuzz::check(text.contains(QLatin1String("\\x")), "an escaped name holds an escape", text);

    const QString shown = metrics::withVisibleControls(text);
    for (const QChar c : shown)
        fuzz::check(c.category() != QChar::Other_Control, "no control character on a terminal",
                    shown);
    if (!utf8 || readsAsEscape)
        fuzz::check(readBack(shown) == bytes, "an escaped name's terminal line leads back to it",
                    shown);
    return 0;
}

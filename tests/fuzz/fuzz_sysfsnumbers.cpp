// The one-value files of /sys on any text: a number is read only from digits
// (after trimming) and is the number they write; a temperature only when it
// is plausible.

#include "collect/linux/kerneltext.h"
#include "tests/fuzz/fuzzcheck.h"

#include <cmath>

namespace {

// The digits without leading zeros, as QString::number writes them.
QString canonical(QStringView digits)
{
    // The last digit is never dropped, so "000" becomes "0" and not an empty text.
    while (digits.size() > 1 && digits.front() == u'0')
        digits = digits.mid(1);
    return digits.toString();
}

void checkUnsigned(const QString& text)
{
    const QString trimmed = text.trimmed();
    const std::optional<quint64> got = collect::sysfsUnsigned(text);
    // Comparing the optionals checks both directions: "12a" must give none, and " 42" must give
    // 42.
    fuzz::check(got == fuzz::decimal(trimmed), "unsigned value only from 64-bit digits", trimmed);
    // Comparing as text does not lean on the arithmetic in fuzz::decimal: "007" must print as "7".
    if (got)
        fuzz::check(QString::number(*got) == canonical(trimmed), "unsigned value as written",
                    trimmed);
}

void checkSigned(const QString& text)
{
    const QString trimmed = text.trimmed();
    const std::optional<qint64> got = collect::sysfsSigned(text);
    const bool negative = trimmed.startsWith(u'-');
    // Only a minus is taken off. A plus stays in the digits, where decimal refuses it, so "+5"
    // must give no value.
    const QStringView digits = QStringView(trimmed).mid(negative ? 1 : 0);
    const std::optional<quint64> magnitude = fuzz::decimal(digits);
    // The negative side reaches one further: 9223372036854775808 fits only with a minus before it.
    const bool fits =
        magnitude && *magnitude <= (negative ? 9223372036854775808ull : 9223372036854775807ull);
    fuzz::check(got.has_value() == fits, "signed value only from 64-bit digits", trimmed);
    if (got) {
        // "-0" reads as 0, which QString::number writes without a sign.
        const QString written =
            (negative && *magnitude != 0 ? QStringLiteral("-") : QString()) + canonical(digits);
        fuzz::check(QString::number(*got) == written, "signed value as written", trimmed);
    }

    const std::optional<double> celsius = collect::plausibleMilliCelsius(text);
    // Both limits are exclusive: 45000 may give 45.0, while 1000 and 150000 must give none. The
    // other branch checks the reverse, that a number was refused only for lying outside them.
    if (celsius) {
        fuzz::check(got.has_value() && *celsius == double(*got) / 1000.0,
                    "temperature is the millidegrees over 1000", trimmed);
        fuzz::check(std::isfinite(*celsius) && *celsius > 1.0 && *celsius < 150.0,
                    "temperature within the plausible range", trimmed);
    } else if (got) {
        const double degrees = double(*got) / 1000.0;
        fuzz::check(degrees <= 1.0 || degrees >= 150.0, "plausible temperature refused", trimmed);
    }
}

void checkHexId(const QString& text)
{
    const QString trimmed = text.trimmed();
    const std::optional<unsigned int> got = collect::sysfsHexId(text);

    // What sysfs writes: 0x and hex digits, of a number that fits in 32 bits.
    std::optional<unsigned int> want;
    const QStringView digits = QStringView(trimmed).mid(2);
    // The prefix is matched by case, so "0X10de" gives none, and so does "0x" with no digits after
    // it.
    if (trimmed.startsWith(QLatin1String("0x")) && !digits.isEmpty()) {
        quint64 value = 0;
        for (const QChar c : digits) {
            const char16_t u = c.unicode();
            const int d = u >= u'0' && u <= u'9'   ? u - u'0'
                          : u >= u'a' && u <= u'f' ? u - u'a' + 10
                          : u >= u'A' && u <= u'F' ? u - u'A' + 10
                                                   : -1;
            // Testing the size before multiplying keeps value below 2^36, so it cannot wrap
            // however many digits follow. Leading zeros do not count towards the limit.
            if (d < 0 || value > 0xFFFFFFFFu) {
                // All ones marks a refusal, since the test after the loop lets through only 32-bit
                // values.
                value = ~quint64(0);
                break;
            }
            value = value * 16 + unsigned(d);
        }
        // The last digit can still push the value over: "0x100000000" leaves the loop normally and
        // is refused here.
        if (value <= 0xFFFFFFFFu)
            want = unsigned(value);
    }
    fuzz::check(got == want, "PCI id only from 0x and hex digits, as written", trimmed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = fuzz::text(data, size);
    // All three checks get the same untrimmed text, so each reader's own trimming is tested as
    // well.
    checkUnsigned(text);
    checkSigned(text);
    checkHexId(text);
    return 0;
}

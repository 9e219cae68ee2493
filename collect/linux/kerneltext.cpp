/*
 * Turns short sysfs and procfs texts into numbers, giving no value, 0 or an empty view for text
 * that does not fit. The sysfs number readers trim the text and check its digits before Qt
 * converts it, which leaves the conversion's ok flag to catch overflow. Temperatures build on the
 * signed reader, and load averages are handed to the metrics parser.
 */
#include "collect/linux/kerneltext.h"

#include "metrics/node/loadavg.h"
#include "metrics/readingrules.h"

#include <cmath>
#include <limits>

namespace collect {

namespace {

// ASCII digits only, and at least one: refusing an empty text also refuses a lone "-" in
// sysfsSigned().
bool isDigits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

bool isHexDigits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if ((c < u'0' || c > u'9') && (c < u'a' || c > u'f') && (c < u'A' || c > u'F'))
            return false;
    }
    return true;
}

} // namespace

std::optional<quint32> hexDigits(QStringView text, int maxDigits)
{
    if (text.isEmpty() || text.size() > maxDigits)
        return std::nullopt;
    quint32 value = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const int digit = u >= u'0' && u <= u'9'   ? u - u'0'
                          : u >= u'a' && u <= u'f' ? u - u'a' + 10
                          : u >= u'A' && u <= u'F' ? u - u'A' + 10
                                                   : -1;
        if (digit < 0)
            return std::nullopt;
        // "1f" gives 1, then 1 * 16 + 15 = 31. A maxDigits of at most 8 keeps the value within 32
        // bits.
        value = value * 16 + quint32(digit);
    }
    return value;
}

std::optional<quint64> sysfsUnsigned(QStringView text)
{
    text = text.trimmed();
    if (!isDigits(text))
        return std::nullopt;
    bool ok = false;
    const quint64 value = text.toULongLong(&ok, 10);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

std::optional<qint64> sysfsSigned(QStringView text)
{
    text = text.trimmed();
    // The sign is dropped for the digit check only; the conversion takes the whole text, so the
    // smallest qint64 still fits.
    const QStringView digits = text.startsWith(u'-') ? text.mid(1) : text;
    if (!isDigits(digits))
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<unsigned int> sysfsHexId(QStringView text)
{
    text = text.trimmed();
    // Digits only: toUInt() would also take a sign, a blank, another 0x or a NUL.
    if (!text.startsWith(u"0x") || !isHexDigits(text.mid(2)))
        return std::nullopt;
    bool ok = false;
    const uint value = text.mid(2).toUInt(&ok, 16);
    return ok ? std::optional<unsigned int>(value) : std::nullopt;
}

int cpuListCount(QStringView text)
{
    text = text.trimmed();
    if (text.isEmpty())
        return 0;
    // Wider than the result: ranges up to the largest int would overflow it.
    qint64 count = 0;
    // A single number is a range with both ends the same: "0-3,8" adds 4, then 1, and gives 5. One
    // bad piece, even the empty one after a trailing comma, makes the whole result 0.
    for (const QStringView range : text.tokenize(u',')) {
        const qsizetype dash = range.indexOf(u'-');
        const QStringView first = dash < 0 ? range : range.left(dash);
        const QStringView last = dash < 0 ? range : range.mid(dash + 1);
        bool okFirst = false, okLast = false;
        const int from = isDigits(first) ? first.toInt(&okFirst) : 0;
        const int to = isDigits(last) ? last.toInt(&okLast) : 0;
        if (!okFirst || !okLast || to < from)
            return 0;
        count += qint64(to) - from + 1;
        // More CPUs than a count holds is no list the kernel writes.
        if (count > std::numeric_limits<int>::max())
            return 0;
    }
    return int(count);
}

QStringView ueventValue(QStringView text, QStringView key)
{
    for (const QStringView line : text.tokenize(u'\n')) {
        // The "=" must follow the key directly, so a longer key that starts the same does not
        // match. The size test comes first to keep at() in range.
        if (line.size() > key.size() && line.startsWith(key) && line.at(key.size()) == u'=')
            return line.mid(key.size() + 1).trimmed();
    }
    return {};
}

std::optional<metrics::LoadAverages> parseLoadAvg(QStringView text)
{
    return metrics::node::parseLoadAvg(text).loads;
}

std::optional<double> plausibleMilliCelsius(QStringView text)
{
    const std::optional<qint64> milli = sysfsSigned(text);
    if (!milli)
        return std::nullopt;
    // 48312 becomes 48.312 here, because the validity check takes degrees.
    const double celsius = double(*milli) / 1000.0;
    if (!metrics::isValidTemperature(celsius))
        return std::nullopt;
    return celsius;
}

} // namespace collect

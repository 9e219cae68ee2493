#include "metrics/procparsers.h"

#include <QStringView>

#include <cmath>
#include <limits>

namespace metrics::proc {

namespace {

// Far above the kernel's own limit on CPUs; a larger processor number would
// only make the clock list absurdly long.
constexpr int kMaxProcessor = 65535;

auto lines(QStringView text)
{
    return text.tokenize(u'\n');
}

// Blanks only: a tab stays inside its field.
auto fields(QStringView text)
{
    return text.tokenize(u' ', Qt::SkipEmptyParts);
}

// Decimal digits only; anything else, or more than 64 bits, reads as 0.
quint64 toUnsigned(QStringView field)
{
    if (field.isEmpty())
        return 0;
    constexpr quint64 kMax = std::numeric_limits<quint64>::max();
    quint64 value = 0;
    for (const QChar c : field) {
        const char16_t u = c.unicode();
        if (u < u'0' || u > u'9')
            return 0;
        const quint64 digit = u - u'0';
        if (value > (kMax - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<int> toInt32(QStringView field)
{
    bool negative = false;
    if (!field.isEmpty() && (field.front() == u'-' || field.front() == u'+')) {
        negative = field.front() == u'-';
        field = field.mid(1);
    }
    if (field.isEmpty())
        return std::nullopt;
    constexpr qint64 kLimit = qint64(std::numeric_limits<int>::max()) + 1;
    qint64 value = 0;
    for (const QChar c : field) {
        const char16_t u = c.unicode();
        if (u < u'0' || u > u'9')
            return std::nullopt;
        value = value * 10 + (u - u'0');
        if (value > kLimit)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

// Kibibytes in bytes, and their sum, held at the largest count rather than
// wrapping around for absurd figures.
quint64 saturatingAdd(quint64 a, quint64 b)
{
    constexpr quint64 kMax = std::numeric_limits<quint64>::max();
    return a > kMax - b ? kMax : a + b;
}

quint64 kibToBytes(quint64 kib)
{
    constexpr quint64 kMax = std::numeric_limits<quint64>::max();
    return kib > kMax / 1024 ? kMax : kib * 1024;
}

// A line whose first colon has at least one character before it.
bool splitKeyValue(QStringView line, QStringView& key, QStringView& value)
{
    const qsizetype colon = line.indexOf(u':');
    if (colon < 1)
        return false;
    key = line.left(colon);
    value = line.mid(colon + 1);
    return true;
}

} // namespace

QList<CpuTimes> parseStat(const QString& text)
{
    QList<CpuTimes> result;
    for (const QStringView line : lines(text)) {
        if (!line.startsWith(u"cpu"))
            continue;
        // The label and the first eight counters are all that is read.
        QStringView field[9];
        int count = 0;
        for (const QStringView f : fields(line)) {
            if (count < 9)
                field[count] = f;
            ++count;
        }
        if (count < 5)
            continue;

        CpuTimes times;
        if (field[0] != u"cpu") {
            // "cpu" and the processor's number; a sign makes no processor,
            // and "cpu-1" is not all of them.
            const QStringView number = field[0].mid(3);
            if (number.isEmpty() || number.front() < u'0' || number.front() > u'9')
                continue;
            const std::optional<int> index = toInt32(number);
            if (!index)
                continue;
            times.cpuIndex = *index;
        }
        const int last = qMin(count - 1, 8);
        for (int i = 1; i <= last; ++i) {
            const quint64 ticks = toUnsigned(field[i]);
            times.total += ticks;
            if (i == 4 || i == 5)
                times.idle += ticks;
        }
        result.append(times);
    }
    return result;
}

MemorySample parseMeminfo(const QString& text)
{
    // Only these keys matter; a repeated key replaces the earlier number.
    std::optional<quint64> memTotal, memAvailable, memFree, buffers, cached, swapTotal, swapFree;
    for (const QStringView line : lines(text)) {
        QStringView key, value;
        if (!splitKeyValue(line, key, value))
            continue;
        std::optional<quint64>* slot = nullptr;
        if (key == u"MemTotal")
            slot = &memTotal;
        else if (key == u"MemAvailable")
            slot = &memAvailable;
        else if (key == u"MemFree")
            slot = &memFree;
        else if (key == u"Buffers")
            slot = &buffers;
        else if (key == u"Cached")
            slot = &cached;
        else if (key == u"SwapTotal")
            slot = &swapTotal;
        else if (key == u"SwapFree")
            slot = &swapFree;
        else
            continue;
        for (const QStringView f : fields(value)) {
            *slot = toUnsigned(f);
            break;
        }
    }

    MemorySample memory;
    if (memTotal) {
        const quint64 total = kibToBytes(*memTotal);
        const quint64 available = kibToBytes(
            memAvailable ? *memAvailable
                         : saturatingAdd(saturatingAdd(memFree.value_or(0), buffers.value_or(0)),
                                         cached.value_or(0)));
        memory.totalBytes = total;
        memory.availableBytes = available;
        memory.usedBytes = available > total ? 0 : total - available;
    }
    if (swapTotal) {
        const quint64 total = kibToBytes(*swapTotal);
        const quint64 free = kibToBytes(swapFree.value_or(0));
        memory.swapTotalBytes = total;
        memory.swapUsedBytes = free > total ? 0 : total - free;
    }
    return memory;
}

QString parseCpuModel(const QString& text)
{
    QStringView fallback;
    for (const QStringView line : lines(text)) {
        QStringView key, value;
        if (!splitKeyValue(line, key, value))
            continue;
        key = key.trimmed();
        value = value.trimmed();
        if (key == u"model name")
            return value.toString();
        if (fallback.isEmpty() && (key == u"Model" || key == u"Hardware"))
            fallback = value;
    }
    return fallback.toString();
}

QList<double> parseCpuInfoMhz(const QString& text)
{
    QList<double> mhz;
    int processor = -1;
    for (const QStringView line : lines(text)) {
        QStringView key, value;
        if (!splitKeyValue(line, key, value))
            continue;
        key = key.trimmed();
        if (key == u"processor") {
            processor = toInt32(value.trimmed()).value_or(0);
        } else if (key == u"cpu MHz") {
            if (processor < 0 || processor > kMaxProcessor)
                continue;
            if (mhz.size() <= processor)
                mhz.resize(processor + 1, 0.0);
            bool ok = false;
            const double clock = value.trimmed().toDouble(&ok);
            mhz[processor] = ok ? clock : 0.0;
        }
    }
    return mhz;
}

std::optional<quint64> parseUptime(const QString& text)
{
    QStringView first;
    for (const QStringView f : fields(QStringView(text).trimmed())) {
        first = f;
        break;
    }
    bool ok = false;
    const double seconds = first.toDouble(&ok);
    // Also refuses NaN, infinity and values that do not fit in 64 bits.
    constexpr double kTwoTo64 = 18446744073709551616.0;
    if (!ok || !(seconds >= 0.0) || !(seconds < kTwoTo64))
        return std::nullopt;
    return quint64(seconds);
}

QList<NetDevCounters> parseNetDev(const QString& text)
{
    QList<NetDevCounters> result;
    for (const QStringView line : lines(text)) {
        QStringView key, value;
        if (!splitKeyValue(line, key, value))
            continue;
        const QStringView name = key.trimmed();
        if (name.isEmpty() || name == u"lo")
            continue;
        QStringView rx, tx;
        int count = 0;
        for (const QStringView f : fields(value)) {
            if (count == 0)
                rx = f;
            else if (count == 8)
                tx = f;
            if (++count == 9)
                break;
        }
        if (count < 9)
            continue;
        result.append(NetDevCounters{name.toString(), toUnsigned(rx), toUnsigned(tx)});
    }
    return result;
}

QList<DiskstatsCounters> parseDiskstats(const QString& text)
{
    QList<DiskstatsCounters> result;
    for (const QStringView line : lines(text)) {
        QStringView name, read, written, ioMs;
        int count = 0;
        for (const QStringView f : fields(line)) {
            switch (count) {
            case 2:
                name = f;
                break;
            case 5:
                read = f;
                break;
            case 9:
                written = f;
                break;
            case 12:
                ioMs = f;
                break;
            default:
                break;
            }
            if (++count == 13)
                break;
        }
        if (count < 13)
            continue;
        result.append(DiskstatsCounters{name.toString(), toUnsigned(read), toUnsigned(written),
                                        toUnsigned(ioMs)});
    }
    return result;
}

} // namespace metrics::proc

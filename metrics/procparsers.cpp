#include "metrics/procparsers.h"

#include "metrics/visiblenames.h"

#include <QStringView>
#include <QtNumeric>

#include <cstring>

#include <cmath>
#include <limits>

namespace metrics::proc {

namespace {

// Far above the kernel's own limit on CPUs; a larger processor number would
// only make the clock list absurdly long.
constexpr int kMaxProcessor = 65535;

// One code unit of text or of bytes, as a number.
char16_t unit(QChar c)
{
    return c.unicode();
}
char16_t unit(char c)
{
    return uchar(c);
}

bool is(QStringView field, QLatin1String name)
{
    return field == name;
}
bool is(QByteArrayView field, QLatin1String name)
{
    return field == QByteArrayView(name.data(), name.size());
}

// Where the next '\n' at or after from is, or -1. Text goes straight to
// QStringView's vectorised search; the tokenizer's general one costs
// several times more per line. Bytes go to memchr().
qsizetype newlineFrom(QStringView text, qsizetype from)
{
    return text.indexOf(u'\n', from);
}
qsizetype newlineFrom(QByteArrayView text, qsizetype from)
{
    const void* found = std::memchr(text.data() + from, '\n', size_t(text.size() - from));
    return found ? static_cast<const char*>(found) - text.data() : -1;
}

// The lines of a text, without their '\n', as views into it; a last line
// without one counts too, and a text that ends with '\n' has no empty line
// after it.
template <typename View> class Lines
{
public:
    explicit Lines(View text) : text(text) {}

    class Iterator
    {
    public:
        Iterator(View text, qsizetype at) : text(text), start(at) { find(); }
        View operator*() const { return text.sliced(start, end - start); }
        Iterator& operator++()
        {
            start = end + 1;
            find();
            return *this;
        }
        bool operator!=(const Iterator& other) const { return start != other.start; }

    private:
        void find()
        {
            if (start >= text.size()) {
                start = end = text.size();
                return;
            }
            end = newlineFrom(text, start);
            if (end < 0)
                end = text.size();
        }
        View text;
        qsizetype start;
        qsizetype end = 0;
    };

    Iterator begin() const { return Iterator(text, 0); }
    Iterator end() const { return Iterator(text, text.size()); }

private:
    View text;
};

template <typename View> Lines<View> lines(View text)
{
    return Lines<View>(text);
}
Lines<QStringView> lines(const QString& text)
{
    return Lines<QStringView>(text);
}

// The blank-separated fields of a text, as views into it. Blanks only: a
// tab stays inside its field. A plain scan rather than QStringView's
// tokenizer, which costs a call for every blank of the padded columns of
// /proc/net/dev and /proc/diskstats.
template <typename View> class Fields
{
public:
    explicit Fields(View text) : text(text) {}

    class Iterator
    {
    public:
        Iterator(View text, qsizetype at) : text(text), at(at) { find(); }
        View operator*() const { return text.sliced(start, at - start); }
        Iterator& operator++()
        {
            find();
            return *this;
        }
        bool operator!=(const Iterator& other) const { return start != other.start; }

    private:
        // The next field from at on; start is the text's size at the end.
        void find()
        {
            const qsizetype size = text.size();
            const auto* chars = text.data();
            while (at < size && unit(chars[at]) == u' ')
                ++at;
            start = at;
            while (at < size && unit(chars[at]) != u' ')
                ++at;
        }
        View text;
        qsizetype at;
        qsizetype start = 0;
    };

    Iterator begin() const { return Iterator(text, 0); }
    Iterator end() const { return Iterator(text, text.size()); }

private:
    View text;
};

template <typename View> Fields<View> fields(View text)
{
    return Fields<View>(text);
}

// Decimal digits only; none for anything else, an empty field, or more
// than 64 bits.
template <typename View> std::optional<quint64> toNumber(View field)
{
    const auto* chars = field.data();
    const qsizetype size = field.size();
    if (size == 0)
        return std::nullopt;
    quint64 value = 0;
    // No 19 digits make more than 64 bits: only those after them are checked.
    const qsizetype unchecked = qMin<qsizetype>(size, 19);
    qsizetype i = 0;
    for (; i < unchecked; ++i) {
        const unsigned digit = unsigned(unit(chars[i])) - u'0';
        if (digit > 9)
            return std::nullopt;
        value = value * 10 + digit;
    }
    for (; i < size; ++i) {
        const unsigned digit = unsigned(unit(chars[i])) - u'0';
        if (digit > 9)
            return std::nullopt;
        if (qMulOverflow(value, quint64(10), &value) || qAddOverflow(value, quint64(digit), &value))
            return std::nullopt;
    }
    return value;
}

// The same, reading as 0 what is no number.
template <typename View> quint64 toUnsigned(View field)
{
    return toNumber(field).value_or(0);
}

template <typename View> std::optional<int> toInt32(View field)
{
    bool negative = false;
    if (!field.isEmpty() && (unit(field.front()) == u'-' || unit(field.front()) == u'+')) {
        negative = unit(field.front()) == u'-';
        field = field.sliced(1);
    }
    if (field.isEmpty())
        return std::nullopt;
    constexpr qint64 kLimit = qint64(std::numeric_limits<int>::max()) + 1;
    qint64 value = 0;
    for (const auto c : field) {
        const char16_t u = unit(c);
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

double fullToDouble(QStringView field, bool* ok)
{
    return field.toDouble(ok);
}

// Bytes the same way as text: the ASCII ones as Latin-1.
double fullToDouble(QByteArrayView field, bool* ok)
{
    return QString::fromLatin1(field).toDouble(ok);
}

// QStringView::toDouble(), with a short way for the plain decimals of the
// kernel's files ("2400.123"): up to 15 digits make an exact integer and a
// division by an exact power of ten rounds once, as the full conversion
// does. Anything else (signs, exponents, more digits) takes the full way.
template <typename View> double toDouble(View field, bool* ok)
{
    static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    quint64 mantissa = 0;
    int digits = 0;
    int decimals = -1; // digits after the point; -1 before one
    for (const auto c : field) {
        const char16_t u = unit(c);
        if (u >= u'0' && u <= u'9') {
            mantissa = mantissa * 10 + (u - u'0');
            if (++digits > 15)
                return fullToDouble(field, ok);
            if (decimals >= 0)
                ++decimals;
        } else if (u == u'.' && decimals < 0) {
            decimals = 0;
        } else {
            return fullToDouble(field, ok);
        }
    }
    // "", "." and "5." or ".5" are left to the full conversion.
    if (digits == 0 || decimals == 0 || unit(field.front()) == u'.')
        return fullToDouble(field, ok);
    *ok = true;
    return double(mantissa) / kPowersOfTen[decimals < 0 ? 0 : decimals];
}

// A line whose first colon has at least one character before it.
template <typename View> bool splitKeyValue(View line, View& key, View& value)
{
    const qsizetype colon = line.indexOf(':');
    if (colon < 1)
        return false;
    key = line.first(colon);
    value = line.sliced(colon + 1);
    return true;
}

} // namespace

namespace {

// An interface's name from the file's bytes, as every output shows it;
// blanks around it (a no-break space too) are not part of it.
QString nameText(QByteArrayView field)
{
    return visibleName(field.trimmed()).trimmed();
}

bool startsWithCpu(QStringView line)
{
    return line.startsWith(u"cpu");
}
bool startsWithCpu(QByteArrayView line)
{
    return line.startsWith("cpu");
}

// Whether every byte is ASCII, so that the bytes read as the text would.
bool isAscii(QByteArrayView text)
{
    // Eight bytes at a time: a byte-wise loop costs as much as the parse.
    const char* at = text.data();
    const char* const end = at + text.size();
    quint64 seen = 0;
    for (; end - at >= 8; at += 8) {
        quint64 word;
        std::memcpy(&word, at, sizeof word);
        seen |= word;
    }
    for (; at < end; ++at)
        seen |= uchar(*at);
    return (seen & 0x8080808080808080ULL) == 0;
}

// The number after a line's first field ("ctxt 123"), where it is one.
template <typename View> std::optional<quint64> secondField(View line)
{
    int count = 0;
    for (const View f : fields(line))
        if (++count == 2)
            return toNumber(f);
    return std::nullopt;
}

bool startsWith(QStringView line, const char* start)
{
    return line.startsWith(QLatin1String(start));
}
bool startsWith(QByteArrayView line, const char* start)
{
    return line.startsWith(start);
}

// The kernel's counters of /proc/stat's lines after the CPUs'.
template <typename View> void statCounter(View line, StatCounters& counters)
{
    std::optional<quint64>* slot = nullptr;
    if (startsWith(line, "ctxt "))
        slot = &counters.contextSwitches;
    else if (startsWith(line, "intr "))
        slot = &counters.interrupts;
    else if (startsWith(line, "processes "))
        slot = &counters.forks;
    else if (startsWith(line, "procs_running "))
        slot = &counters.procsRunning;
    else if (startsWith(line, "procs_blocked "))
        slot = &counters.procsBlocked;
    else if (startsWith(line, "btime "))
        slot = &counters.bootTime;
    else
        return;
    if (const std::optional<quint64> value = secondField(line))
        *slot = value;
}

// The CPU lines; with whole, their guest time and the counters after them too.
template <typename View> QList<CpuTimes> statLines(View text, StatCounters* whole = nullptr)
{
    QList<CpuTimes> result;
    // The label and the first eight counters are all that is read for a
    // sample, each counter as it is passed; fields after those are not even
    // looked at.
    const int wanted = whole ? 1 + kCpuModes + 2 : 1 + kCpuModes;
    for (const View line : lines(text)) {
        if (!startsWithCpu(line)) {
            if (whole)
                statCounter(line, *whole);
            continue;
        }
        View label;
        quint64 total = 0;
        quint64 idle = 0;
        std::array<quint64, kCpuModes> modes = {};
        std::array<quint64, 2> guest = {};
        int count = 0;
        for (const View f : fields(line)) {
            if (count == 0) {
                label = f;
            } else if (count <= kCpuModes) {
                const quint64 ticks = toUnsigned(f);
                total += ticks;
                if (count == 4 || count == 5)
                    idle += ticks;
                modes[size_t(count - 1)] = ticks;
            } else {
                guest[size_t(count - 1 - kCpuModes)] = toUnsigned(f);
            }
            if (++count == wanted)
                break;
        }
        if (count < 5)
            continue;

        CpuTimes times;
        if (!is(label, QLatin1String("cpu"))) {
            // "cpu" and the processor's number; a sign makes no processor,
            // and "cpu-1" is not all of them.
            const View number = label.sliced(3);
            if (number.isEmpty() || unit(number.front()) < u'0' || unit(number.front()) > u'9')
                continue;
            const std::optional<int> index = toInt32(number);
            if (!index)
                continue;
            times.cpuIndex = *index;
        }
        times.total = total;
        times.idle = idle;
        times.modes = modes;
        times.modeCount = qMin(count - 1, kCpuModes);
        times.guest = guest;
        times.guestCount = qMax(count - 1 - kCpuModes, 0);
        result.append(times);
    }
    return result;
}

} // namespace

QList<CpuTimes> parseStat(const QString& text)
{
    return statLines(QStringView(text));
}

QList<CpuTimes> parseStat(QByteArrayView text)
{
    // Bytes other than ASCII read as the text decoded from them would.
    if (!isAscii(text))
        return parseStat(QString::fromUtf8(text));
    return statLines(text);
}

StatCounters parseStatCounters(QByteArrayView text)
{
    StatCounters counters;
    if (!isAscii(text)) {
        const QString decoded = QString::fromUtf8(text);
        counters.cpus = statLines(QStringView(decoded), &counters);
    } else {
        counters.cpus = statLines(text, &counters);
    }
    return counters;
}

namespace {

// Each "Key: number [unit]" line of /proc/meminfo, as take(key, number,
// unit) with the number's and the unit's fields (empty where missing).
template <typename View, typename Take> void meminfoLines(View text, Take take)
{
    for (const View line : lines(text)) {
        View key, value;
        if (!splitKeyValue(line, key, value))
            continue;
        View number, unitField;
        int count = 0;
        for (const View f : fields(value)) {
            (count == 0 ? number : unitField) = f;
            if (++count == 2)
                break;
        }
        if (count > 0)
            take(key, number, unitField);
    }
}

} // namespace

QList<MeminfoLine> parseMeminfoLines(QByteArrayView text)
{
    QList<MeminfoLine> result;
    meminfoLines(text, [&result](QByteArrayView key, QByteArrayView number, QByteArrayView unit) {
        if (const std::optional<quint64> value = toNumber(number))
            result.append(MeminfoLine{key, *value, unit == "kB"});
    });
    return result;
}

MemorySample parseMeminfo(const QString& text)
{
    // Only these keys matter; a repeated key replaces the earlier number.
    std::optional<quint64> memTotal, memAvailable, memFree, buffers, cached, swapTotal, swapFree;
    meminfoLines(QStringView(text), [&](QStringView key, QStringView number, QStringView) {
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
            return;
        *slot = toUnsigned(number);
    });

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
    if (memFree)
        memory.freeBytes = kibToBytes(*memFree);
    if (cached)
        memory.cachedBytes = kibToBytes(*cached);
    if (buffers)
        memory.buffersBytes = kibToBytes(*buffers);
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

namespace {

// One line of /proc/cpuinfo for the clocks: a "processor" line sets the
// processor, a "cpu MHz" line its clock.
template <typename View> void cpuinfoClockLine(View line, int& processor, QList<double>& mhz)
{
    View key, value;
    if (!splitKeyValue(line, key, value))
        return;
    key = key.trimmed();
    if (is(key, QLatin1String("processor"))) {
        processor = toInt32(value.trimmed()).value_or(0);
    } else if (is(key, QLatin1String("cpu MHz"))) {
        if (processor < 0 || processor > kMaxProcessor)
            return;
        if (mhz.size() <= processor)
            mhz.resize(processor + 1, 0.0);
        bool ok = false;
        const double clock = toDouble(value.trimmed(), &ok);
        mhz[processor] = ok ? clock : 0.0;
    }
}

} // namespace

QList<double> parseCpuInfoMhz(const QString& text)
{
    return parseCpuInfoMhz(QByteArrayView(text.toUtf8()));
}

QList<double> parseCpuInfoMhz(QByteArrayView text)
{
    // Bytes, not text: the file is ASCII but for the odd name, and a
    // 256-CPU host's is over 300 KB. A line with other bytes is decoded on
    // its own, which UTF-8 allows as no byte of a longer sequence is '\n'.
    QList<double> mhz;
    int processor = -1;
    const char* const data = text.data();
    const qsizetype size = text.size();
    for (qsizetype at = 0; at < size;) {
        const auto* newline = static_cast<const char*>(std::memchr(data + at, '\n', size - at));
        const qsizetype end = newline ? newline - data : size;
        const QByteArrayView line(data + at, end - at);
        at = end + 1;

        // Most lines are neither: where the first character past the blanks
        // is ASCII and no space, the key starts there, so the line must go
        // on with "processor" or "cpu MHz" to hold either.
        qsizetype first = 0;
        while (first < line.size() && (line[first] == ' ' || line[first] == '\t'))
            ++first;
        if (first < line.size()) {
            const auto c = uchar(line[first]);
            const QByteArrayView rest = line.sliced(first);
            const auto startsWith = [rest](const char* key, qsizetype size) {
                return rest.size() >= size && std::memcmp(rest.data(), key, size_t(size)) == 0;
            };
            if (c < 0x80 && !(c >= '\v' && c <= '\r') &&
                !(c == 'p' && startsWith("processor", 9)) &&
                !(c == 'c' && startsWith("cpu MHz", 7)))
                continue;
        }
        bool ascii = true;
        for (const char c : line)
            ascii = ascii && uchar(c) < 0x80;
        if (ascii) {
            cpuinfoClockLine(line, processor, mhz);
        } else {
            const QString wide = QString::fromUtf8(line);
            cpuinfoClockLine(QStringView(wide), processor, mhz);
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

namespace {

template <typename View> QList<DiskstatsCounters> diskstatsLines(View text)
{
    QList<DiskstatsCounters> result;
    for (const View line : lines(text)) {
        // Major, minor, name, then reads completed, merged, sectors read,
        // milliseconds reading, the same four for writes, I/Os in progress,
        // milliseconds doing I/O and weighted milliseconds; then the four of
        // discards and the two of flushes on newer kernels.
        View field[kDiskstatsColumns];
        int count = 0;
        for (const View f : fields(line)) {
            field[count] = f;
            if (++count == kDiskstatsColumns)
                break;
        }
        if (count < 13)
            continue;
        const auto column = [&](int at) { return at < count ? toUnsigned(field[at]) : 0; };
        DiskstatsCounters disk;
        disk.name = visibleName(field[2]);
        disk.readSectors = toUnsigned(field[5]);
        disk.writeSectors = toUnsigned(field[9]);
        disk.ioMs = toUnsigned(field[12]);
        disk.readsCompleted = toUnsigned(field[3]);
        disk.readMs = toUnsigned(field[6]);
        disk.writesCompleted = toUnsigned(field[7]);
        disk.writeMs = toUnsigned(field[10]);
        disk.major = toUnsigned(field[0]);
        disk.minor = toUnsigned(field[1]);
        disk.readsMerged = toUnsigned(field[4]);
        disk.writesMerged = toUnsigned(field[8]);
        disk.ioInProgress = toUnsigned(field[11]);
        disk.weightedIoMs = column(13);
        disk.discardsCompleted = column(14);
        disk.discardsMerged = column(15);
        disk.discardedSectors = column(16);
        disk.discardMs = column(17);
        disk.flushRequests = column(18);
        disk.flushMs = column(19);
        disk.columns = count;
        result.append(disk);
    }
    return result;
}

} // namespace

QList<NetDevCounters> parseNetDev(const QString& text)
{
    return parseNetDev(QByteArrayView(text.toUtf8()));
}

namespace {

// A line of /proc/net/dev: its name and its first fields, as views into it.
struct NetDevFields
{
    QString name;
    std::array<QByteArrayView, kNetDevColumns> fields;
    int count = 0;
};

// Hands each line with a name to `each`, with at most its first `columns`
// fields, in one record used again: each reader converts only the counters
// it keeps.
template <typename Each> void netDevLines(QByteArrayView text, int columns, Each each)
{
    NetDevFields line;
    for (const QByteArrayView row : lines(text)) {
        QByteArrayView key, value;
        if (!splitKeyValue(row, key, value))
            continue;
        line.name = nameText(key);
        if (line.name.isEmpty())
            continue;
        line.count = 0;
        for (const QByteArrayView f : fields(value)) {
            line.fields[std::size_t(line.count)] = f;
            if (++line.count == columns)
                break;
        }
        each(line);
    }
}

} // namespace

QList<NetDevLine> parseNetDevLines(QByteArrayView text)
{
    QList<NetDevLine> result;
    netDevLines(text, kNetDevColumns, [&](const NetDevFields& fields) {
        NetDevLine line;
        line.name = fields.name;
        line.columns = fields.count;
        for (int column = 0; column < fields.count; ++column) {
            const QByteArrayView field = fields.fields[column];
            const std::optional<quint64> value = toNumber(field);
            line.counters[std::size_t(column)] = value.value_or(0);
            if (!value)
                line.unreadable |= 1u << column;
        }
        result.append(line);
    });
    return result;
}

// Bytes, not their text: a name that is not UTF-8 keeps its bytes.
QList<NetDevCounters> parseNetDev(QByteArrayView text)
{
    QList<NetDevCounters> result;
    // Received: bytes, packets, errs, drop, and four more; then sent the
    // same way.
    netDevLines(text, 12, [&](const NetDevFields& line) {
        if (line.count < 9 || line.name == QLatin1String("lo"))
            return;
        const auto counter = [&](int column) { return toUnsigned(line.fields[column]); };
        NetDevCounters interface;
        interface.name = line.name;
        NetCounters& read = interface.counters;
        read.rxBytes = counter(0);
        read.rxPackets = counter(1);
        read.rxErrs = counter(2);
        read.rxDrop = counter(3);
        read.txBytes = counter(8);
        if (line.count > 9)
            read.txPackets = counter(9);
        if (line.count > 10)
            read.txErrs = counter(10);
        if (line.count > 11)
            read.txDrop = counter(11);
        result.append(interface);
    });
    return result;
}

QList<DiskstatsCounters> parseDiskstats(const QString& text)
{
    return parseDiskstats(QByteArrayView(text.toUtf8()));
}

QList<DiskstatsCounters> parseDiskstats(QByteArrayView text)
{
    return diskstatsLines(text);
}

} // namespace metrics::proc

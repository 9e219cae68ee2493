/*
 * Renders a host record or a sample as lines of labelled text. Both format() functions collect
 * lines in a list and join them at the end; the helpers either return a piece of a line or append
 * whole lines to that list, so the order of the calls is the order on the screen. Optional
 * floating-point readings go through reading(), which treats a value that is not finite like a
 * missing one, and names from the system go through shown() before they reach a line. Nothing is
 * kept from one call to the next.
 */
#include "metrics/console.h"

#include "metrics/visiblenames.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace metrics::console {

namespace {

const QString kNotAvailable = QStringLiteral("n/a");

// leftJustified() pads but does not cut, so a label of this width or more would run into its
// value. The longest fixed one, "Electric", has 8 characters and keeps two blanks after it.
constexpr int kLabelWidth = 10;
constexpr int kCoresPerLine = 4;

// QString::number is locale-independent: a full stop and no grouping.
QString fixed(double value, int decimals)
{
    // Most callers have ruled this out through reading(), but the load averages come here directly
    // and rely on the test.
    if (!std::isfinite(value))
        return kNotAvailable;
    // With one decimal, -0.04 becomes "-0.0", whose two zeros and one point are everything but the
    // sign, so the sign is dropped. In "-0.1" the digit 1 is not counted and the sign stays.
    QString text = QString::number(value, 'f', decimals);
    // A value that rounds to zero has no sign: "0.0", not "-0.0".
    if (text.startsWith(u'-') && text.count(u'0') + text.count(u'.') == text.size() - 1)
        text.remove(0, 1);
    return text;
}

// NaN or an infinity is no reading: shown as one that is missing.
std::optional<double> reading(const std::optional<double>& value)
{
    return value && std::isfinite(*value) ? value : std::nullopt;
}

// Text from the system (a name, the host's description) as the terminal
// shows it: a control character in it would act instead of showing.
QString shown(const QString& text)
{
    return withVisibleControls(text);
}

QString label(const QString& text)
{
    return text.leftJustified(kLabelWidth, QLatin1Char(' '));
}

QString gpuLabel(int index)
{
    return label(QStringLiteral("GPU %1").arg(index));
}

QString formatPercent(const std::optional<double>& value)
{
    // fixed() would catch a NaN too, but the unit would then be added to its "n/a"; testing here
    // leaves the unit off. The temperature, rate, power and fan speed below work the same way.
    const auto pct = reading(value);
    return pct ? fixed(*pct, 1) + QLatin1Char('%') : kNotAvailable;
}

QString formatTemp(const std::optional<double>& value)
{
    const auto celsius = reading(value);
    return celsius ? fixed(*celsius, 1) + QLatin1String(" C") : kNotAvailable;
}

QString formatRate(const std::optional<double>& value)
{
    const auto rate = reading(value);
    // The scaling is left to formatBytes(), so 2048 bytes a second show as "2.0 KiB/s".
    return rate ? formatBytes(*rate) + QLatin1String("/s") : kNotAvailable;
}

QString formatPower(const std::optional<double>& value)
{
    const auto watts = reading(value);
    return watts ? fixed(*watts, 1) + QLatin1String(" W") : kNotAvailable;
}

QString formatUsage(const std::optional<quint64>& used, const std::optional<quint64>& total)
{
    // Each side stands for itself: a known use still shows beside an unknown total, as in "1.0 GiB
    // / n/a".
    QString text = (used ? formatBytes(static_cast<double>(*used)) : kNotAvailable) +
                   QLatin1String(" / ") +
                   (total ? formatBytes(static_cast<double>(*total)) : kNotAvailable);
    if (used && total && *total != 0) {
        // Both counts become doubles before the multiplication, as `used * 100` could overflow 64
        // bits. 1 GiB of 4 GiB gives " (25.0%)"; a total of zero never gets here, so there is no
        // division by it.
        const double pct = static_cast<double>(*used) * 100.0 / static_cast<double>(*total);
        text += QStringLiteral(" (%1%)").arg(fixed(pct, 1));
    }
    return text;
}

QString formatUsage(quint64 used, quint64 total)
{
    // The optionals are spelled out to pick the overload above; plain numbers would call this
    // function again without end.
    return formatUsage(std::optional<quint64>(used), std::optional<quint64>(total));
}

// " [apple, integrated]", shared by the host header and the sample block.
QString vendorTag(const GpuSample& gpu)
{
    return QStringLiteral(" [%1%2]").arg(
        gpuVendorName(gpu.vendor), gpu.integrated ? QStringLiteral(", integrated") : QString());
}

QString formatUptime(const std::optional<quint64>& uptimeS)
{
    if (!uptimeS)
        return kNotAvailable;
    const quint64 s = *uptimeS;
    // What is left of the last day, split below into hours, minutes and seconds. An uptime of
    // 93784 s is one day and 7384 s, shown as "1d 02:03:04".
    const quint64 r = s % 86400;
    const auto twoDigits = [](quint64 v) {
        return QString::number(v).rightJustified(2, QLatin1Char('0'));
    };
    return QStringLiteral("%1d %2:%3:%4")
        .arg(QString::number(s / 86400), twoDigits(r / 3600), twoDigits(r % 3600 / 60),
             twoDigits(r % 60));
}

QString coreEntry(const CoreSample& core)
{
    // The padding keeps the columns of successive lines under each other: six characters hold
    // "100.0%", and three hold core numbers up to 999.
    QString entry = QStringLiteral("core %1 %2")
                        .arg(QString::number(core.id).rightJustified(3),
                             formatPercent(core.pct).rightJustified(6));
    // A core without a clock reading gets a shorter entry, not an "n/a".
    if (const auto mhz = reading(core.mhz))
        entry += QStringLiteral(" %1 MHz").arg(fixed(*mhz, 0).rightJustified(5));
    return entry;
}

void appendCoreLines(QStringList& lines, const QList<CoreSample>& cores)
{
    // Gathers entries until a line is full: six cores make a line of four and a line of two.
    QStringList pending;
    const auto flush = [&] {
        lines.append(QLatin1String("  ") + pending.join(QLatin1String("  |  ")));
        pending.clear();
    };
    for (const CoreSample& core : cores) {
        pending.append(coreEntry(core));
        if (pending.size() == kCoresPerLine)
            flush();
    }
    // Writes the last, shorter line. Without the test a number of cores that divides by four would
    // leave an empty line behind.
    if (!pending.isEmpty())
        flush();
}

QString cpuLine(const CpuSample& cpu)
{
    QString line = label(QStringLiteral("CPU")) + formatPercent(cpu.totalPct) +
                   QLatin1String("  temp ") + formatTemp(cpu.tempC);
    // The load is left out altogether when there is none, whereas a missing percentage or
    // temperature shows as "n/a".
    if (cpu.loadAvg) {
        const LoadAverages& load = *cpu.loadAvg;
        line += QStringLiteral("  load %1 %2 %3")
                    .arg(fixed(load[0], 2), fixed(load[1], 2), fixed(load[2], 2));
    }
    return line;
}

QString gpuLine(const GpuSample& gpu)
{
    return gpuLabel(gpu.index) + shown(gpu.name) + vendorTag(gpu) + QLatin1String("  util ") +
           formatPercent(gpu.utilPct) + QLatin1String("  mem ") +
           formatUsage(gpu.memUsedBytes, gpu.memTotalBytes) + QLatin1String("  temp ") +
           formatTemp(gpu.tempC) + QLatin1String("  power ") + formatPower(gpu.powerW);
}

QString formatRpm(const std::optional<double>& value)
{
    const auto rpm = reading(value);
    return rpm ? fixed(*rpm, 0) + QLatin1String(" RPM") : kNotAvailable;
}

// "2:05" hours and minutes.
QString formatDuration(const std::optional<quint64>& seconds)
{
    if (!seconds)
        return kNotAvailable;
    // Seconds beyond the full minute are dropped, not rounded: 7559 s are 125 minutes, shown as
    // "2:05". The hours do not wrap into days.
    const quint64 minutes = *seconds / 60;
    return QStringLiteral("%1:%2").arg(QString::number(minutes / 60),
                                       QString::number(minutes % 60).rightJustified(2, u'0'));
}

constexpr int kSensorsPerLine = 4;

// "  ALARM" after a reading whose chip raises its alarm; nothing otherwise.
QString alarmMark(const std::optional<bool>& alarm)
{
    // An unknown alarm and one that is off both give empty text, so callers append the result
    // without a test of their own.
    return alarm && *alarm ? QStringLiteral("  ALARM") : QString();
}

// " V", " A", " W", " J"; empty for a kind without a unit.
QLatin1String unitOf(ElectricalKind kind)
{
    // There is no default label, so that the compiler can warn of a kind added to the enumeration
    // but not handled here.
    switch (kind) {
    case ElectricalKind::Voltage:
        return QLatin1String(" V");
    case ElectricalKind::Current:
        return QLatin1String(" A");
    case ElectricalKind::Power:
        return QLatin1String(" W");
    case ElectricalKind::Energy:
        return QLatin1String(" J");
    }
    // Reached only by a value that no case names. formatElectrical() takes the empty unit as its
    // sign to show "n/a" instead of a bare number.
    return QLatin1String();
}

// An electrical reading in its kind's unit, to the thousandth as the
// message sends it.
QString formatElectrical(const ElectricalSample& input)
{
    const QLatin1String unit = unitOf(input.kind);
    const auto value = reading(input.value);
    return value && !unit.isEmpty() ? fixed(*value, 3) + unit : kNotAvailable;
}

// Entries under one label, a few to a line.
void appendGrouped(QStringList& lines, const QString& name, const QStringList& entries)
{
    // The label is repeated on each line. Six entries give lines starting at 0 and 4, with mid()
    // stopping at the end of the list; an empty list adds no line at all.
    for (qsizetype at = 0; at < entries.size(); at += kSensorsPerLine)
        lines.append(label(name) + entries.mid(at, kSensorsPerLine).join(QLatin1String("  |  ")));
}

// Fans, batteries, the other temperature sensors, electrical inputs and
// power: lines only for what the machine has, so a machine without them
// shows as before.
void appendHardwareLines(QStringList& lines, const Sample& sample)
{
    for (const FanSample& fan : sample.fans) {
        QString line = label(QStringLiteral("Fan")) + shown(fan.name) + QLatin1String("  ") +
                       formatRpm(fan.rpm);
        // One finite limit is enough to show both, the other then as "n/a".
        if (reading(fan.minRpm) || reading(fan.maxRpm))
            line += QStringLiteral(" (min %1, max %2)")
                        .arg(formatRpm(fan.minRpm), formatRpm(fan.maxRpm));
        lines.append(line + alarmMark(fan.alarm));
    }
    for (const BatterySample& battery : sample.batteries) {
        const QString state = batteryStateName(battery.state);
        lines.append(label(QStringLiteral("Battery")) + shown(battery.name) + QLatin1String("  ") +
                     formatPercent(battery.chargePct) + QLatin1String("  ") +
                     (state.isEmpty() ? kNotAvailable : state) + QLatin1String("  power ") +
                     formatPower(battery.powerW) + QLatin1String("  empty in ") +
                     formatDuration(battery.timeToEmptyS) + QLatin1String("  full in ") +
                     formatDuration(battery.timeToFullS) + QLatin1String("  cycles ") +
                     (battery.cycles ? QString::number(*battery.cycles) : kNotAvailable) +
                     QLatin1String("  health ") + formatPercent(battery.healthPct));
    }
    const PowerSample& power = sample.power;
    // What counts for `onMains` is that it is known, not that it is true: a machine running on its
    // battery still gets the line, with "mains no".
    if (power.onMains || reading(power.cpuPackageW) || reading(power.systemW))
        lines.append(label(QStringLiteral("Power")) + QLatin1String("mains ") +
                     (power.onMains
                          ? (*power.onMains ? QStringLiteral("yes") : QStringLiteral("no"))
                          : kNotAvailable) +
                     QLatin1String("  CPU package ") + formatPower(power.cpuPackageW) +
                     QLatin1String("  system ") + formatPower(power.systemW));
    QStringList entries;
    for (const TemperatureSample& sensor : sample.temperatures)
        entries.append(shown(sensor.name) + u' ' + formatTemp(sensor.tempC) +
                       alarmMark(sensor.alarm));
    appendGrouped(lines, QStringLiteral("Temp"), entries);
    // The list is used again for the electrical inputs; left as it is, the temperatures would
    // appear a second time under their label.
    entries.clear();
    for (const ElectricalSample& input : sample.electrical)
        entries.append(shown(input.name) + u' ' + formatElectrical(input) + alarmMark(input.alarm));
    appendGrouped(lines, QStringLiteral("Electric"), entries);
}

} // namespace

QString formatBytes(double bytes)
{
    if (!std::isfinite(bytes))
        return kNotAvailable;
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    constexpr int lastUnit = 5;
    int u = 0;
    // 1023 takes no step and shows as "1023 B"; 1536 takes one and shows as "1.5 KiB". The bound
    // on `u` keeps the index inside the table, so beyond PiB only the number grows. A negative
    // count takes no step and stays in bytes.
    while (bytes >= 1024.0 && u < lastUnit) {
        // The factor is a power of two, so the repeated multiplication adds no rounding error.
        bytes *= 1.0 / 1024.0;
        ++u;
    }
    return QStringLiteral("%1 %2").arg(fixed(bytes, u == 0 ? 0 : 1), QLatin1String(units[u]));
}

QString format(const HostInfo& info)
{
    {
        // Every member of the record, named: one added to HostInfo fails to
        // compile here until this writer has it too.
        [[maybe_unused]] const auto& [host, os, kernel, arch, cpuModel, logicalCores,
                                      memoryTotalBytes, gpus] = info;
    }
    QStringList lines;
    lines.append(label(QStringLiteral("Host")) + shown(info.host));
    // All three texts go into one arg() call, which fills the places in a single pass. In a chain
    // of calls, a "%2" inside the system's own text would be taken for a place to fill.
    lines.append(
        label(QStringLiteral("OS")) +
        QStringLiteral("%1 (%2, %3)").arg(shown(info.os), shown(info.kernel), shown(info.arch)));
    lines.append(label(QStringLiteral("CPU")) +
                 QStringLiteral("%1, %2 logical cores")
                     .arg(shown(info.cpuModel), QString::number(info.logicalCores)));
    lines.append(label(QStringLiteral("Memory")) +
                 (info.memoryTotalBytes ? formatBytes(static_cast<double>(*info.memoryTotalBytes))
                                        : kNotAvailable));
    // A host without a GPU gets no line here, unlike the sample block, which says so.
    for (const GpuSample& gpu : info.gpus) {
        const QString memory = gpu.memTotalBytes
                                   ? formatBytes(static_cast<double>(*gpu.memTotalBytes))
                                   : kNotAvailable;
        lines.append(gpuLabel(gpu.index) +
                     QStringLiteral("%1 [%2%3]  %4")
                         .arg(shown(gpu.name), gpuVendorName(gpu.vendor),
                              gpu.integrated ? QStringLiteral(", integrated") : QString(), memory));
    }
    // The text has no line break at its end, so blocks written one after another need one between
    // them.
    return lines.join(QLatin1Char('\n'));
}

namespace {

QString formatMemory(const std::optional<quint64>& bytes)
{
    return bytes ? formatBytes(static_cast<double>(*bytes)) : kNotAvailable;
}

// The five busiest groups of those listed that hold no other listed group
// (a slice's share is its services'), and the five busiest processes.
void appendUsageLines(QStringList& lines, const Sample& sample)
{
    constexpr qsizetype kShown = 5;
    QList<const GroupSample*> leaves;
    const QList<GroupSample>& groups = sample.groups;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const QString& name = groups.at(i).name;
        // Only the next entry is looked at, so this relies on a list in which a group's first
        // child follows it directly. The size is tested first because at(name.size()) needs that
        // character to exist. The slash tells a child from a namesake: "a/b" is below "a", but
        // "ab" is not.
        const bool hasChild = i + 1 < groups.size() && groups.at(i + 1).name.size() > name.size() &&
                              groups.at(i + 1).name.startsWith(name) &&
                              groups.at(i + 1).name.at(name.size()) == u'/';
        // The pointers lead into the sample's own list, which must stay unchanged while they are
        // in use.
        if (!hasChild)
            leaves.append(&groups.at(i));
    }
    // An unknown share counts as -1 and so comes after a share of 0; groups with equal shares keep
    // their order in the list.
    std::stable_sort(leaves.begin(), leaves.end(), [](const GroupSample* a, const GroupSample* b) {
        return a->cpuPct.value_or(-1.0) > b->cpuPct.value_or(-1.0);
    });
    // first() must not be asked for more entries than there are, hence the smaller of the two
    // numbers.
    for (const GroupSample* group : leaves.first(std::min(kShown, leaves.size())))
        lines.append(label(QStringLiteral("Group")) + shown(group->name) + QLatin1String(" (") +
                     groupKindName(group->kind) + QLatin1String(")  cpu ") +
                     formatPercent(group->cpuPct) + QLatin1String("  memory ") +
                     formatMemory(group->memoryBytes));
    // Nothing is sorted here: these are the first five as the sample lists them, so the order has
    // to be right already.
    for (const ProcessSample& process :
         sample.topProcesses.first(std::min(kShown, sample.topProcesses.size())))
        lines.append(label(QStringLiteral("Process")) + QString::number(process.pid) +
                     QLatin1Char(' ') + shown(process.name) + QLatin1String(" (") +
                     shown(process.user) + QLatin1String(")  cpu ") +
                     formatPercent(process.cpuPct) + QLatin1String("  memory ") +
                     formatMemory(process.memoryBytes));
}

} // namespace

QString format(const Sample& sample)
{
    {
        // Every member of the record, named: one added to Sample fails to
        // compile here until this writer has it too.
        [[maybe_unused]] const auto& [timestamp, seq, cpu, memory, gpus, volumes, devices, network,
                                      system, fans, batteries, temperatures, electrical, power,
                                      groups, topProcesses] = sample;
    }
    QStringList lines;
    // An invalid time stamp formats as empty text, leaving "----   seq N".
    lines.append(
        QStringLiteral("---- %1  seq %2")
            .arg(sample.timestamp.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                 QString::number(sample.seq)));
    lines.append(cpuLine(sample.cpu));
    appendCoreLines(lines, sample.cpu.cores);

    const MemorySample& memory = sample.memory;
    // Swap follows the same rule for a zero total: with none set up, both counts being 0, it shows
    // "0 B / 0 B" and no percentage.
    lines.append(label(QStringLiteral("Memory")) +
                 formatUsage(memory.usedBytes, memory.totalBytes) + QLatin1String("  swap ") +
                 formatUsage(memory.swapUsedBytes, memory.swapTotalBytes));

    for (const GpuSample& gpu : sample.gpus)
        lines.append(gpuLine(gpu));
    // This line keeps a machine without a GPU from looking like one whose GPU was left out by
    // mistake.
    if (sample.gpus.isEmpty())
        lines.append(label(QStringLiteral("GPU")) + QLatin1String("none detected"));
    appendHardwareLines(lines, sample);

    for (const VolumeSample& volume : sample.volumes)
        lines.append(label(QStringLiteral("Volume")) +
                     QStringLiteral("%1 (%2)  ").arg(shown(volume.mount), shown(volume.fs)) +
                     formatUsage(volume.usedBytes, volume.totalBytes));

    for (const DiskSample& device : sample.devices)
        lines.append(label(QStringLiteral("Disk")) + shown(device.name) + QLatin1String("  read ") +
                     formatRate(device.readBytesPerS) + QLatin1String("  write ") +
                     formatRate(device.writeBytesPerS) + QLatin1String("  busy ") +
                     formatPercent(device.busyPct));

    for (const NetSample& net : sample.network)
        lines.append(label(QStringLiteral("Net")) + shown(net.name) + QLatin1String("  rx ") +
                     formatRate(net.rxBytesPerS) + QLatin1String("  tx ") +
                     formatRate(net.txBytesPerS));

    const SystemSample& system = sample.system;
    lines.append(label(QStringLiteral("System")) + QLatin1String("uptime ") +
                 formatUptime(system.uptimeS) + QLatin1String("  processes ") +
                 (system.processes ? QString::number(*system.processes) : kNotAvailable));
    appendUsageLines(lines, sample);

    return lines.join(QLatin1Char('\n'));
}

} // namespace metrics::console

/*
 * Fills a RecordedMac with the state that the macOS collector tests read: system values, page and
 * tick counts, registry entries, HID services, SMC keys, interfaces and processes.
 * AppleSiliconLaptop and IntelMac write a whole machine in their constructors, while
 * recordHardware adds sensors, SMC keys and a battery to a Mac. The laptop keeps the indexes of
 * its disk entries, so that advance() can move the counters in place between two readings. The
 * tests spell out results worked out from these figures, so a changed figure needs a changed
 * expectation. uncleanReport turns the leaks and faults a RecordedMac has noted into text for a
 * failed check.
 */
#include "recordedmacs.h"

namespace recorded {

using collect::darwin::standin::HidService;
using collect::darwin::standin::Interface;
using collect::darwin::standin::Process;
using collect::darwin::standin::ProcessorTicks;
using collect::darwin::standin::Value;
using collect::darwin::standin::VmPages;

namespace {

// Mach units a millisecond on Apple silicon (125/3 ns each) and on Intel (1 ns).
constexpr quint64 kAppleUnitsPerMs = 24000;
// Both constants come to the same real time: 24000 units of 125/3 ns are 1,000,000 ns, as are
// 1,000,000 units of 1 ns.
constexpr quint64 kIntelUnitsPerMs = 1000000;
// 64 bits wide, because a product such as 3072 * kMiB (3,221,225,472) does not fit a 32-bit int.
constexpr quint64 kMiB = 1024 * 1024;

constexpr quint32 up = 0x8863; // up, broadcast, running, simplex, multicast
// Differs from the flags above in the lowest bit alone, so the running bit stays set and an
// interface with these flags can be told apart by its up bit only.
constexpr quint32 down = 0x8862;

// Derives operations and times from the byte counts, so one pair of arguments moves the whole
// dictionary together. Operations are bytes / 4096 and may keep a fraction: 1,000,000,000 bytes
// give 244140.625 reads, which a reader of whole counts has to cut.
Value diskStatistics(double read, double written)
{
    return Value::dictionary({
        {QStringLiteral("Bytes (Read)"), Value::number(read)},
        {QStringLiteral("Bytes (Write)"), Value::number(written)},
        {QStringLiteral("Operations (Read)"), Value::number(read / 4096)},
        {QStringLiteral("Operations (Write)"), Value::number(written / 4096)},
        // Nanoseconds: 2 ns a byte read, 3 written.
        {QStringLiteral("Total Time (Read)"), Value::number(read * 2)},
        {QStringLiteral("Total Time (Write)"), Value::number(written * 3)},
    });
}

// The product is a Value, so that a name can be recorded as a string or as raw bytes. Without a
// temperature the service is still listed under its name, but has no reading. Other fields keep
// HidService's defaults; a caller that wants another kind of sensor changes them on the returned
// copy.
HidService sensor(const Value& product, std::optional<double> celsius)
{
    HidService service;
    service.product = product;
    service.temperature = celsius;
    return service;
}

} // namespace

Process process(qint32 pid, quint32 uid, const QByteArray& comm, quint64 startSec, quint64 userMs,
                quint64 systemMs, quint64 residentBytes, quint64 unitsPerMs)
{
    Process p;
    p.pid = pid;
    p.uid = uid;
    p.comm = comm;
    p.startSec = startSec;
    // Gives processes of the same second different start times and keeps the field below a full
    // second: pid 913 gets 913000, pid 1044 wraps to 44000. The cast comes first so that the
    // product is worked out in 64 bits.
    p.startUsec = quint64(pid) * 1000 % 1000000;
    // unitsPerMs has to fit the machine's timebase, or the times read back wrong. The web
    // content's 600000 ms at 24000 units each are 14,400,000,000 units, beyond 32 bits.
    p.userTime = userMs * unitsPerMs;
    p.systemTime = systemMs * unitsPerMs;
    p.residentBytes = residentBytes;
    return p;
}

QList<Interface> laptopInterfaces(quint64 en0Rx, quint64 en0Tx, quint64 en7Tx)
{
    // The tests expect en0 and en7 alone from this list. en1 has traffic but is down, en5 is up
    // but has counted nothing, and en7 has received nothing yet sent something, so one counter
    // above zero is enough to be listed. Apart from the three arguments the counters are fixed.
    return {
        {"lo0", up, 5000001, 5000002}, {"gif0", up, 101, 102},    {"stf0", up, 103, 104},
        {"en0", up, en0Rx, en0Tx},     {"utun3", up, 801, 901},   {"awdl0", up, 301, 401},
        {"llw0", up, 11, 12},          {"anpi1", up, 21, 22},     {"ap1", up, 31, 32},
        {"ipsec0", up, 41, 42},        {"en1", down, 7001, 8001}, {"en5", up, 0, 0},
        {"en7", up, 0, en7Tx},
    };
}

// Holds a reference to the Mac it fills, so the RecordedMac has to outlive this object. A registry
// entry is added before its children, because addEntry returns the index that a child passes as
// its parent.
AppleSiliconLaptop::AppleSiliconLaptop(RecordedMac& m) : mac(m)
{
    mac.setSysctlText("machdep.cpu.brand_string", "Apple M2");
    // Has to agree with the four rows of processorTicks below.
    mac.setSysctlInt32("hw.logicalcpu", 4);
    mac.setSysctlUInt64("hw.memsize", 17179869184ULL);
    mac.setSwapUsage(2147483648ULL, 536870912ULL);
    // Together with the current time below this makes an uptime of 1700086400 - 1700000000 = 86400
    // s.
    mac.setBootTime(1700000000);
    mac.currentTimeSec = 1700086400;
    // Set apart from the eight entries in processes: the tests expect 512 as the process count,
    // not the length of that list.
    mac.processCount = 512;
    mac.loadAverages = {{2.25, 1.75, 1.5}};
    mac.pageSize = 16384;
    // The expected use is first - second + third + fourth: 500000 - 20000 + 300000 + 100000 =
    // 880000 pages, times 16384 bytes = 14,417,920,000.
    mac.vmPages = VmPages{500000, 20000, 300000, 100000};
    // Each row holds user, system, idle and nice ticks and adds up to 1000, which keeps the
    // differences after advance() easy to check.
    mac.processorTicks = std::vector<ProcessorTicks>{
        {300, 100, 600, 0}, {50, 40, 900, 10}, {200, 200, 500, 100}, {0, 0, 1000, 0}};

    // Hotter than the real CPU sensors, so a collector that went by the name alone would report 99
    // instead of 48.25.
    HidService currentSensor = sensor(Value::string(QStringLiteral("ACC MTR Temp Sensor9")), 99.0);
    currentSensor.usagePage = 0xFF08; // a power sensor with a look-alike name
    currentSensor.usage = 2;
    // The hottest CPU and GPU sensors, 48.25 and 41.0, have names recorded as raw bytes with a
    // trailing NUL, so losing them would show as 45.5 and 39.75. The sizes are passed explicitly
    // because a QByteArray made from a plain C string ends at the first NUL. "PMU tdie1" at 70
    // must not win over the "ACC MTR" sensors either.
    mac.hidServices = {
        sensor(Value::string(QStringLiteral("ACC MTR Temp Sensor1")), 45.5),
        sensor(Value::string(QStringLiteral("GPU MTR Temp Sensor1")), 39.75),
        sensor(Value::data(QByteArray("ACC MTR Temp Sensor2\0 ", 22)), 48.25),
        sensor(Value::data(QByteArray("GPU MTR Temp Sensor3\0", 21)), 41.0),
        sensor(Value::string(QStringLiteral("PMU tdie1")), 70.0),
        sensor(Value::string(QStringLiteral("NAND CH0 temp")), 35.0),
        currentSensor,
    };
    // The SMC is there, but with HID CPU sensors it is never opened.
    mac.addEntry({QStringLiteral("AppleSMCKeysEndpoint"), QStringLiteral("AppleSMC")});
    // Reads as 48.0, close to the HID maximum of 48.25 but not equal, so the two sources cannot be
    // mixed up.
    mac.smcKeys.insert("TC0P", RecordedMac::sp78(0x30, 0x00));

    // The GPU's parent carries no "model" either, so a search up the tree finds none and the name
    // has to come from the chip's brand string.
    const int soc = mac.addEntry({QStringLiteral("AppleARMIODevice")},
                                 {{QStringLiteral("compatible"), Value::data("gpu,t8112")}});
    // Near values sit side by side: utilisation is 37, not the renderer's 35, and the use of
    // 1288490188.75 bytes is expected as 1288490188. The allocated figure must not turn up as the
    // GPU's total memory.
    mac.addEntry({QStringLiteral("AGXAcceleratorG14G"), QStringLiteral("IOAccelerator")},
                 {{QStringLiteral("PerformanceStatistics"),
                   Value::dictionary({
                       {QStringLiteral("Device Utilization %"), Value::number(37)},
                       {QStringLiteral("Renderer Utilization %"), Value::number(35)},
                       {QStringLiteral("In use system memory"), Value::number(1288490188.75)},
                       {QStringLiteral("Alloc system memory"), Value::number(4294967296.0)},
                   })}},
                 soc);

    const int controller = mac.addEntry({QStringLiteral("AppleANS3NVMeController")});
    // The counters belong to the driver and the BSD name to its media child, so reading a disk
    // takes both entries. The index is kept for advance().
    disk0 = mac.addEntry({QStringLiteral("IOBlockStorageDriver")},
                         {{QStringLiteral("Statistics"), diskStatistics(1000000000, 500000000)}},
                         controller);
    mac.addEntry({QStringLiteral("IOMedia")},
                 {{QStringLiteral("BSD Name"), Value::string(QStringLiteral("disk0"))},
                  {QStringLiteral("Size"), Value::number(994662584320.0)}},
                 disk0);
    // Hangs under no controller, so a disk has to be found by its driver class and not by what is
    // above it.
    disk4 = mac.addEntry({QStringLiteral("IOBlockStorageDriver")},
                         {{QStringLiteral("Statistics"), diskStatistics(20000, 4096)}});
    disk4Media =
        mac.addEntry({QStringLiteral("IOMedia")},
                     {{QStringLiteral("BSD Name"), Value::string(QStringLiteral("disk4"))}}, disk4);

    mac.setInterfaces(laptopInterfaces(1000000000, 200000000, 10));

    // 125/3 ns a unit is what kAppleUnitsPerMs assumes; change them together.
    mac.timebaseNumer = 125;
    mac.timebaseDenom = 3;
    const quint64 unit = kAppleUnitsPerMs;
    // The 16 characters of comm are the beginning of the 27-character name set below, so the two
    // can be told apart.
    Process webContent =
        process(913, 501, "com.apple.WebKit", 1700080000, 600000, 120000, 900 * kMiB, unit);
    webContent.name = "com.apple.WebKit.WebContent";
    Process gone = process(2210, 0, "xpcproxy", 1700086399, 10, 10, 5 * kMiB, unit);
    gone.vanishes = true;
    mac.processes = {
        process(0, 0, "kernel_task", 1700000000, 0, 3000000, 64 * kMiB, unit),
        process(1, 0, "launchd", 1700000000, 20000, 30000, 20 * kMiB, unit),
        process(148, 88, "WindowServer", 1700000030, 900000, 500000, 600 * kMiB, unit),
        process(812, 501, "Safari", 1700080000, 400000, 100000, 1536 * kMiB, unit),
        webContent,
        process(1044, 0, "mds_stores", 1700000100, 70000, 90000, 80 * kMiB, unit),
        gone,
        process(3001, 502, "node", 1700086000, 200000, 1000, 300 * kMiB, unit),
    };
    mac.userNames = {{0, "root"}, {88, "_windowserver"}, {501, "ana"}};
}

// Sets ticks, disk and interface counters to fixed values but adds to the process times, so a
// second call would move the processes alone. It does not touch a clock: the test has to move its
// own by 0.5 s.
void AppleSiliconLaptop::advance()
{
    // Core 0 gains 200 ticks, 150 of them idle: 25 % busy. Core 1 gains 100 with 90 idle: 10 %.
    // Core 2 gains 100 with 50 idle: 50 %. Core 3 stands still.
    mac.processorTicks = std::vector<ProcessorTicks>{
        {340, 110, 750, 0}, {55, 45, 990, 10}, {220, 220, 550, 110}, {0, 0, 1000, 0}};
    mac.setProperty(disk0, QStringLiteral("Statistics"),
                    diskStatistics(1000000000 + 5242880, 500000000 + 1048576));
    mac.setProperty(disk4, QStringLiteral("Statistics"), diskStatistics(20000, 4096 + 512));
    mac.setInterfaces(laptopInterfaces(1000000000 + 2000000, 200000000 + 500000, 30));

    // CPU milliseconds used in the 0.5 s, split between user and system time.
    const QHash<qint32, std::pair<quint64, quint64>> used = {
        {0, {0, 50}},     {1, {0, 0}},    {148, {20, 5}},    {812, {80, 20}},
        {913, {200, 50}}, {1044, {3, 2}}, {3001, {450, 50}},
    };
    // xpcproxy (2210) is not in the table; value() then returns a pair of zeros and its times stay
    // as they are.
    for (Process& p : mac.processes) {
        const auto [user, system] = used.value(p.pid);
        // Same unit as in the constructor: Safari's 80 ms add 1,920,000 units.
        p.userTime += user * kAppleUnitsPerMs;
        p.systemTime += system * kAppleUnitsPerMs;
    }
}

// Has no second state, so two readings of this Mac see equal counters.
IntelMac::IntelMac(RecordedMac& m) : mac(m)
{
    // The blanks at both ends are part of the record; the tests expect the name without them.
    mac.setSysctlText("machdep.cpu.brand_string", "  Intel(R) Core(TM) i9-9880H CPU @ 2.30GHz  ");
    mac.setSysctlInt32("hw.logicalcpu", 2);
    mac.setSysctlUInt64("hw.memsize", 34359738368ULL);
    // Swap exists but none is used, which has to read as 0 and not as missing.
    mac.setSwapUsage(1073741824ULL, 0);
    mac.setBootTime(1690000000);
    mac.currentTimeSec = 1690003600;
    mac.processCount = 431;
    mac.loadAverages = {{3.5, 2.5, 2.0}};
    mac.pageSize = 4096;
    // More purgeable than internal pages: that term counts as 0.
    mac.vmPages = VmPages{2000000, 2100000, 900000, 300000};
    mac.processorTicks = std::vector<ProcessorTicks>{{1000, 500, 8000, 20}, {900, 400, 8100, 30}};

    // An event system without temperature services.
    mac.addEntry({QStringLiteral("AppleSMC")});
    // The bytes are whole degrees and 256ths: 0x3A 0x40 is 58.25. The two later keys are hotter,
    // 80 and 81, so taking the hottest key instead of the first that answers would show.
    mac.smcKeys.insert("TC0D", RecordedMac::sp78(0x3A, 0x40));
    mac.smcKeys.insert("TC0E", RecordedMac::sp78(0x50, 0x00));
    mac.smcKeys.insert("TC0F", RecordedMac::sp78(0x51, 0x00));

    // Registry ids are little-endian, so 86 80 00 00 is 0x8086. The id, model and VRAM sit on this
    // parent and not on the accelerator below, which makes the collector look up the tree.
    const int igpu = mac.addEntry(
        {QStringLiteral("IOPCIDevice")},
        {{QStringLiteral("vendor-id"), Value::data(QByteArray("\x86\x80\x00\x00", 4))},
         {QStringLiteral("device-id"), Value::data(QByteArray("\x9b\x3e\x00\x00", 4))},
         {QStringLiteral("model"), Value::data(QByteArray("Intel UHD Graphics 630\0", 23))},
         {QStringLiteral("VRAM,totalMB"), Value::number(1536)}});
    mac.addEntry({QStringLiteral("IntelAccelerator"), QStringLiteral("IOAccelerator")},
                 {{QStringLiteral("PerformanceStatistics"),
                   Value::dictionary({
                       {QStringLiteral("Device Utilization %"), Value::number(12)},
                       {QStringLiteral("In use system memory"), Value::number(402653184)},
                   })}},
                 igpu);
    // Sits above the graphics card with a "model" of its own, which would be picked up by a search
    // that went too far.
    const int bridge = mac.addEntry({QStringLiteral("IOPCI2PCIBridge")},
                                    {{QStringLiteral("model"), Value::data("PCI bridge")}});
    const int gfx = mac.addEntry(
        {QStringLiteral("IOPCIDevice")},
        {{QStringLiteral("vendor-id"), Value::data(QByteArray("\x02\x10\x00\x00", 4))},
         {QStringLiteral("model"), Value::data(QByteArray("AMD Radeon Pro 5500M\0", 21))},
         {QStringLiteral("VRAM,totalMB"), Value::number(8192)}},
        bridge);
    // Use is expected as total less free, 8589934592 - 1073741824 = 7516192768; the 12345 is there
    // to be passed over.
    mac.addEntry({QStringLiteral("AMDRadeonX6000_AMDNavi14GraphicsAccelerator"),
                  QStringLiteral("IOAccelerator")},
                 {{QStringLiteral("PerformanceStatistics"),
                   Value::dictionary({
                       {QStringLiteral("Device Utilization %"), Value::number(64)},
                       {QStringLiteral("vramFreeBytes"), Value::number(1073741824)},
                       {QStringLiteral("In use system memory"), Value::number(12345)},
                   })}},
                 gfx);

    const int disk0 = mac.addEntry({QStringLiteral("IOBlockStorageDriver")},
                                   {{QStringLiteral("Statistics"), diskStatistics(3000, 7000)}});
    mac.addEntry({QStringLiteral("IOMedia")},
                 {{QStringLiteral("BSD Name"), Value::string(QStringLiteral("disk0"))}}, disk0);

    // en0 has received more than 32 bits can count, so a truncated counter would show.
    mac.setInterfaces({{"lo0", up, 900, 900}, {"en0", up, 5000000000ULL, 600000000}});

    const quint64 unit = kIntelUnitsPerMs;
    mac.processes = {
        process(1, 0, "launchd", 1690000000, 30000, 40000, 24 * kMiB, unit),
        process(0, 0, "kernel_task", 1690000000, 0, 900000, 512 * kMiB, unit),
        process(640, 503, "Xcode", 1690001000, 500000, 60000, 3072 * kMiB, unit),
    };
    mac.userNames = {{0, "root"}, {503, "ben"}};
}

// Puts one finding on each line, leaks before faults, and returns an empty array when there are
// none. The result is a temporary at the place of use, so a pointer into it lasts only for that
// expression.
QByteArray uncleanReport(const RecordedMac& mac)
{
    QStringList lines;
    for (const QString& leak : mac.leaks())
        lines.append(QStringLiteral("left unreleased: ") + leak);
    for (const QString& fault : mac.faults())
        lines.append(QStringLiteral("misuse: ") + fault);
    return lines.join(QLatin1Char('\n')).toUtf8();
}

namespace {

using collect::darwin::standin::Properties;
using collect::darwin::standin::SmcKey;

// Booleans and numbers come from different Value factories, so a property below has to pick flag
// or number by its kind.
Value flag(bool on)
{
    return Value::boolean(on);
}

Value number(double n)
{
    return Value::number(n);
}

void smartBattery(RecordedMac& mac, Properties properties)
{
    mac.addEntry({QStringLiteral("AppleSmartBattery"), QStringLiteral("IOPMPowerSource")},
                 std::move(properties));
}

// Makes a signed fixed-point key with six fraction bits: the raw value is 64 times the reading, so
// 0x0A80 = 2688 stands for 42.
SmcKey sp96(qint16 raw)
{
    SmcKey key;
    key.type = "sp96";
    // High byte first. The cast to quint16 keeps the sign of a negative raw value from being
    // shifted in.
    key.bytes.append(char(quint16(raw) >> 8));
    key.bytes.append(char(raw & 0xFF));
    return key;
}

} // namespace

// Adds to the Mac and clears nothing, so it belongs on a fresh RecordedMac, once. A new
// HardwareMac value needs its own case; without one the Mac gets an SMC service and no readings.
void recordHardware(RecordedMac& mac, HardwareMac which)
{
    mac.addEntry({QStringLiteral("AppleSMCKeysEndpoint"), QStringLiteral("AppleSMC")});
    switch (which) {
    case HardwareMac::FanlessLaptop:
        // "PMU tdie1" appears twice, 41.5 and 44.25, and not in name order, so code that keys
        // sensors by name has to cope with duplicates. One sensor reads 0.0 and another gives no
        // reading at all, which are different cases.
        mac.hidServices = {
            sensor(Value::string(QStringLiteral("PMU tdie2")), 43.0),
            sensor(Value::string(QStringLiteral("PMU tdie1")), 41.5),
            sensor(Value::string(QStringLiteral("NAND CH0 temp")), 33.0),
            sensor(Value::string(QStringLiteral("gas gauge battery")), 30.5),
            sensor(Value::string(QStringLiteral("PMU tdie1")), 44.25),
            sensor(Value::string(QStringLiteral("PMU tcal")), 0.0),
            sensor(Value::string(QStringLiteral("PMU tdev1")), std::nullopt),
        };
        // The key exists and says 0, which differs from an SMC that has no such key.
        mac.smcKeys.insert("FNum", RecordedMac::ui8(0));
        mac.smcKeys.insert("PSTR", RecordedMac::flt(6.5f));
        // The current is negative while discharging. MaxCapacity is 100 here, so 76 is a
        // percentage, and wear has to come from the raw figures: 4102 of 4382, about 94 %.
        smartBattery(mac, {{QStringLiteral("BatteryInstalled"), flag(true)},
                           {QStringLiteral("CurrentCapacity"), number(76)},
                           {QStringLiteral("MaxCapacity"), number(100)},
                           {QStringLiteral("AppleRawMaxCapacity"), number(4102)},
                           {QStringLiteral("DesignCapacity"), number(4382)},
                           {QStringLiteral("CycleCount"), number(142)},
                           {QStringLiteral("Voltage"), number(12650)},
                           {QStringLiteral("Amperage"), number(-780)},
                           {QStringLiteral("IsCharging"), flag(false)},
                           {QStringLiteral("FullyCharged"), flag(false)},
                           {QStringLiteral("ExternalConnected"), flag(false)},
                           {QStringLiteral("AvgTimeToEmpty"), number(412)},
                           {QStringLiteral("AvgTimeToFull"), number(65535)}});
        break;
    case HardwareMac::TwoFanLaptop:
        mac.hidServices = {
            sensor(Value::string(QStringLiteral("ACC MTR Temp Sensor1")), 52.5),
            sensor(Value::string(QStringLiteral("GPU MTR Temp Sensor1")), 47.0),
        };
        // Fan keys are numbered from 0, so a count of 2 goes with the F0 and F1 keys below.
        mac.smcKeys.insert("FNum", RecordedMac::ui8(2));
        mac.smcKeys.insert("F0Ac", RecordedMac::flt(1200.5f));
        mac.smcKeys.insert("F0Mn", RecordedMac::flt(1200.0f));
        mac.smcKeys.insert("F0Mx", RecordedMac::flt(5779.0f));
        mac.smcKeys.insert("F1Ac", RecordedMac::flt(1302.0f));
        mac.smcKeys.insert("F1Mn", RecordedMac::flt(1200.0f));
        mac.smcKeys.insert("F1Mx", RecordedMac::flt(6241.0f));
        mac.smcKeys.insert("PCPC", RecordedMac::flt(4.25f));
        mac.smcKeys.insert("PSTR", RecordedMac::flt(14.0f));
        smartBattery(mac, {{QStringLiteral("BatteryInstalled"), flag(true)},
                           {QStringLiteral("CurrentCapacity"), number(55)},
                           {QStringLiteral("MaxCapacity"), number(100)},
                           {QStringLiteral("AppleRawMaxCapacity"), number(6075)},
                           {QStringLiteral("DesignCapacity"), number(6249)},
                           {QStringLiteral("CycleCount"), number(37)},
                           {QStringLiteral("Voltage"), number(12100)},
                           {QStringLiteral("Amperage"), number(2900)},
                           {QStringLiteral("IsCharging"), flag(true)},
                           {QStringLiteral("FullyCharged"), flag(false)},
                           {QStringLiteral("ExternalConnected"), flag(true)},
                           {QStringLiteral("AvgTimeToEmpty"), number(65535)},
                           {QStringLiteral("AvgTimeToFull"), number(48)}});
        break;
    case HardwareMac::Desktop:
        // No battery entry is added, so the battery is absent altogether instead of being reported
        // as not installed.
        mac.hidServices = {
            sensor(Value::string(QStringLiteral("PMU tdie1")), 38.0),
        };
        mac.smcKeys.insert("FNum", RecordedMac::ui8(1));
        mac.smcKeys.insert("F0Ac", RecordedMac::flt(1050.0f));
        mac.smcKeys.insert("F0Mn", RecordedMac::flt(1000.0f));
        mac.smcKeys.insert("F0Mx", RecordedMac::flt(3800.0f));
        mac.smcKeys.insert("PSTR", RecordedMac::flt(22.5f));
        break;
    case HardwareMac::IntelLaptop:
        // hidServices is left alone, so on a fresh Mac the SMC is the one source of a temperature.
        mac.smcKeys.insert("TC0P", RecordedMac::sp78(0x3A, 0x00));
        mac.smcKeys.insert("FNum", RecordedMac::ui8(2));
        mac.smcKeys.insert("F0Ac", RecordedMac::fpe2(2160.0));
        mac.smcKeys.insert("F0Mn", RecordedMac::fpe2(2160.0));
        mac.smcKeys.insert("F0Mx", RecordedMac::fpe2(5927.0));
        // A fan at rest: 0 is a valid speed although it lies below the fan's minimum of 2000.
        mac.smcKeys.insert("F1Ac", RecordedMac::fpe2(0.0));
        mac.smcKeys.insert("F1Mn", RecordedMac::fpe2(2000.0));
        mac.smcKeys.insert("F1Mx", RecordedMac::fpe2(5489.0));
        mac.smcKeys.insert("PCPC", sp96(0x0A80)); // 42 W
        // Capacities are not percentages here and there is no raw maximum, so MaxCapacity itself
        // is what compares with DesignCapacity.
        smartBattery(mac, {{QStringLiteral("BatteryInstalled"), flag(true)},
                           {QStringLiteral("CurrentCapacity"), number(3512)},
                           {QStringLiteral("MaxCapacity"), number(4811)},
                           {QStringLiteral("DesignCapacity"), number(5086)},
                           {QStringLiteral("CycleCount"), number(480)},
                           {QStringLiteral("Voltage"), number(12900)},
                           {QStringLiteral("Amperage"), number(0)},
                           {QStringLiteral("IsCharging"), flag(false)},
                           {QStringLiteral("FullyCharged"), flag(true)},
                           {QStringLiteral("ExternalConnected"), flag(true)},
                           {QStringLiteral("AvgTimeToEmpty"), number(65535)},
                           {QStringLiteral("AvgTimeToFull"), number(65535)}});
        break;
    }
}

} // namespace recorded

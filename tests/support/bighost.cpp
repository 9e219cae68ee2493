/*
 * Writes the proc and sysfs files of an invented large machine below a root directory. Each text
 * is computed from the snapshot number and from spread() values keyed by CPU, disk or interface,
 * so no state is carried from one snapshot to the next. writeSnapshot() lays out the directories
 * and then calls writeCounters(), which can afterwards be called alone with higher numbers to move
 * the counters on. Proc files are replaced whole, while most sysfs values are rewritten in place.
 * Failures travel back as false through chained conditions, and the first one stops the writes
 * that follow it in the chain.
 */
#include "bighost.h"

#include "bighostspread.h"
#include "bighostusage.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace bighost {

namespace {

// Creates missing parent directories, then writes to a temporary file that commit() renames over
// the target. A failed or short write returns before commit(), which leaves the previous file as
// it was.
bool writeFile(const QString& root, const QString& relativePath, const QByteArray& text)
{
    const QString path = root + u'/' + relativePath;
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    // Replaced whole, so that a reader never sees half of a snapshot's file.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

QByteArray num(quint64 value)
{
    return QByteArray::number(value);
}

// Builds the text of /proc/stat. The per-CPU lines are made first and kept aside, because the
// total line stands above them and needs their sums.
QByteArray stat(int snapshot)
{
    QByteArray lines[kCpus];
    quint64 sum[10] = {};
    for (int cpu = 0; cpu < kCpus; ++cpu) {
        QByteArray& line = lines[cpu];
        line = "cpu" + num(cpu);
        for (int field = 0; field < 10; ++field) {
            // Idle (3) grows most; guest time (8, 9) stays small.
            const quint64 base = spread(cpu, field) % 5000000 + (field == 3 ? 90000000 : 0);
            // The key cpu * 16 + field is different for each pair, as field stays below 16: CPU 2,
            // field 3 gives 35. The step does not depend on the snapshot, so each CPU field moves
            // at a steady rate, idle by up to 179 ticks and the others by up to 39.
            const quint64 step = spread(cpu * 16 + field, 77) % (field == 3 ? 180 : 40);
            // Fields 8 and 9 take no step: they stay at one value below 1000 in all snapshots. The
            // others are base plus step times snapshot, so they never fall as the number rises.
            const quint64 value = field >= 8 ? base % 1000 : base + step * quint64(snapshot);
            // Summing the very values that are printed keeps the total line equal to the sum of
            // the CPU lines, field by field.
            sum[field] += value;
            line += ' ' + num(value);
        }
        line += '\n';
    }
    QByteArray text = "cpu ";
    for (const quint64 value : sum)
        text += ' ' + num(value);
    text += '\n';
    for (const QByteArray& line : lines)
        text += line;
    text += "intr 98765432101 0 9 0 0 0 0 0 0 1 0 0 0 0 0 0 0\n"
            "ctxt " +
            num(123456789 + quint64(snapshot) * 54321) +
            "\nbtime 1766300000\n"
            "processes " +
            num(4567890 + quint64(snapshot) * 37) +
            "\nprocs_running 17\nprocs_blocked 0\nsoftirq 1234 5 6 7 8 9 10 11 12 13 14\n";
    return text;
}

// Builds an x86 /proc/cpuinfo with one block per CPU. Only the "cpu MHz" line depends on the
// snapshot; the rest of a block is fixed by the CPU number.
QByteArray cpuinfo(int snapshot)
{
    static const QByteArray flags =
        "fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 clflush dts "
        "acpi mmx fxsr sse sse2 ss ht tm pbe syscall nx pdpe1gb rdtscp lm constant_tsc art "
        "arch_perfmon pebs bts rep_good nopl xtopology nonstop_tsc cpuid aperfmperf pni "
        "pclmulqdq dtes64 monitor ds_cpl vmx smx est tm2 ssse3 sdbg fma cx16 xtpr pdcm pcid dca "
        "sse4_1 sse4_2 x2apic movbe popcnt tsc_deadline_timer aes xsave avx f16c rdrand lahf_lm "
        "abm 3dnowprefetch cpuid_fault epb cat_l3 cdp_l3 invpcid_single intel_ppin ssbd mba "
        "ibrs ibpb stibp ibrs_enhanced tpr_shadow vnmi flexpriority ept vpid ept_ad fsgsbase "
        "tsc_adjust bmi1 avx2 smep bmi2 erms invpcid cqm rdt_a avx512f avx512dq rdseed adx smap "
        "avx512ifma clflushopt clwb intel_pt avx512cd sha_ni avx512bw avx512vl xsaveopt xsavec "
        "xgetbv1 xsaves cqm_llc cqm_occup_llc cqm_mbm_total cqm_mbm_local split_lock_detect "
        "wbnoinvd dtherm ida arat pln pts avx512vbmi umip pku ospke avx512_vbmi2 gfni vaes "
        "vpclmulqdq avx512_vnni avx512_bitalg tme avx512_vpopcntdq la57 rdpid fsrm md_clear "
        "pconfig flush_l1d arch_capabilities";
    QByteArray text;
    text.reserve(kCpus * 1500);
    for (int cpu = 0; cpu < kCpus; ++cpu) {
        // Clocks with zero to three decimals, as the kernel's estimates come.
        const quint64 khz = 800000 + spread(cpu, quint64(snapshot) * 3 + 1) % 3000000;
        // The number of decimals changes with CPU and snapshot, so a parser meets different
        // lengths of the same line.
        const int decimals = int(spread(cpu, snapshot) % 4);
        QByteArray mhz = num(khz / 1000) + '.';
        // Padding to three digits keeps the value right: 2400056 kHz leaves 56, which becomes
        // "056", and two decimals then give 2400.05 rather than 2400.56. With zero decimals ".000"
        // is written, so the point is never left bare.
        QByteArray fraction = QByteArray::number(khz % 1000).rightJustified(3, '0');
        mhz += decimals == 0 ? QByteArray("000") : fraction.left(decimals);
        // The topology is two packages of 64 cores with two threads each. CPU 200 gets physical id
        // 200 / 128 = 1, core id 200 % 64 = 8 and apicid 400; CPU 136 is the other thread of that
        // core. The literal siblings and cpu cores have to match these divisors.
        text += "processor\t: " + num(cpu) +
                "\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 143\n"
                "model name\t: Intel(R) Xeon(R) Platinum 8490H\n"
                "stepping\t: 8\nmicrocode\t: 0x2b000461\ncpu MHz\t\t: " +
                mhz + "\ncache size\t: 115200 KB\nphysical id\t: " + num(cpu / 128) +
                "\nsiblings\t: 128\ncore id\t\t: " + num(cpu % 64) +
                "\ncpu cores\t: 64\napicid\t\t: " + num(cpu * 2) +
                "\ninitial apicid\t: " + num(cpu * 2) +
                "\nfpu\t\t: yes\nfpu_exception\t: yes\ncpuid level\t: 32\nwp\t\t: yes\n"
                "flags\t\t: " +
                flags +
                "\nvmx flags\t: vnmi preemption_timer posted_intr invvpid ept_x_only ept_ad "
                "ept_1gb flexpriority apicv tsc_offset vtpr mtf vapic ept vpid unrestricted_guest "
                "vapic_reg vid ple shadow_vmcs pml ept_mode_based_exec tsc_scaling usr_wait_pause\n"
                "bugs\t\t: spectre_v1 spectre_v2 spec_store_bypass swapgs eibrs_pbrsb\n"
                "bogomips\t: 3800.00\nclflush size\t: 64\ncache_alignment\t: 64\n"
                "address sizes\t: 52 bits physical, 57 bits virtual\npower management:\n\n";
    }
    return text;
}

// An ARM server's: no clock lines.
QByteArray armCpuinfo()
{
    // Takes no snapshot number because nothing in this text moves; in this mode the clocks come
    // from writeCpufreq() alone.
    QByteArray text;
    for (int cpu = 0; cpu < kCpus; ++cpu)
        text += "processor\t: " + num(cpu) +
                "\nBogoMIPS\t: 50.00\nFeatures\t: fp asimd evtstrm aes pmull sha1 sha2 crc32 "
                "atomics fphp asimdhp cpuid asimdrdm lrcpc dcpop asimddp ssbs\n"
                "CPU implementer\t: 0x41\nCPU architecture: 8\nCPU variant\t: 0x3\n"
                "CPU part\t: 0xd0c\nCPU revision\t: 1\n\n";
    return text;
}

// Each CPU's clock in kHz, written in place, as sysfs changes its value
// under the same file.
bool writeCpufreq(const QString& root, int snapshot)
{
    for (int cpu = 0; cpu < kCpus; ++cpu) {
        const QString path = root + u'/' + cpufreqFile(cpu);
        if (!QDir().mkpath(QFileInfo(path).path()))
            return false;
        QFile file(path);
        // The snapshot is part of the key, so a clock jumps about between 1000000 and 2999999 kHz
        // instead of growing like a counter.
        const QByteArray khz =
            num(1000000 + spread(cpu, quint64(snapshot) * 5 + 2) % 2000000) + '\n';
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(khz) != khz.size())
            return false;
    }
    return true;
}

// Free, available and swap memory shrink with each snapshot while the totals stay. The subtraction
// is unsigned: MemFree is the first to run out and would wrap after snapshot 187999.
QByteArray meminfo(int snapshot)
{
    const quint64 s = quint64(snapshot);
    return "MemTotal:       2113323840 kB\n"
           "MemFree:        " +
           num(812345678 - s * 4321) +
           " kB\n"
           "MemAvailable:   " +
           num(1534567890 - s * 1234) +
           " kB\n"
           "Buffers:         1234567 kB\nCached:         612345678 kB\n"
           "SwapCached:            0 kB\nActive:         712345678 kB\n"
           "SwapTotal:      67108860 kB\n"
           "SwapFree:       " +
           num(67000000 - s * 77) + " kB\nDirty:              1234 kB\n";
}

QByteArray diskstats(int snapshot)
{
    QByteArray text;
    // The loop devices have the same figures in every snapshot, so their rates are zero.
    for (int loop = 0; loop < 4; ++loop)
        text += "   7       " + num(loop) + " loop" + num(loop) +
                " 41 0 812 3 0 0 0 0 0 12 3 0 0 0 0\n";
    for (int disk = 0; disk < kDisks; ++disk) {
        const QByteArray name = "nvme" + num(disk) + "n1";
        // Part 0 is the whole disk and parts 1 and 2 its partitions, so 64 disks give 192 lines.
        // Each line has counters of its own; the partitions do not add up to their disk.
        for (int part = 0; part <= 2; ++part) {
            // The key doubles as the minor number. Four slots per disk keep the three parts apart:
            // disk 5, part 2 is 22 and is named nvme5n1p2.
            const quint64 key = quint64(disk) * 4 + part;
            const quint64 s = quint64(snapshot);
            const quint64 reads = spread(key, 1) % 90000000 + s * (spread(key, 2) % 20000);
            const quint64 writes = spread(key, 3) % 90000000 + s * (spread(key, 4) % 30000);
            // This is the time spent on I/O in milliseconds. It grows by at most 1000 per
            // snapshot, which is a fully busy disk when snapshots count as one second apart, as
            // they do in proc/uptime.
            const quint64 io = spread(key, 5) % 9000000 + s * (spread(key, 6) % 1001);
            // Sector counts are the values that were drawn, and the completed operations are an
            // eighth of them, which makes 4 KiB per operation at 512 bytes a sector.
            text += " 259 " + num(key) + ' ' + name + (part ? "p" + num(part) : QByteArray()) +
                    ' ' + num(reads / 8) + " 12 " + num(reads) + " 4567 " + num(writes / 8) +
                    " 34 " + num(writes) + " 8910 0 " + num(io) + " 13579 0 0 0 0 77 88\n";
        }
    }
    return text;
}

QByteArray netdev(int snapshot)
{
    QByteArray text =
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
        "errs drop fifo colls carrier compressed\n";
    const QStringList names = interfaceNames();
    for (int i = 0; i < names.size(); ++i) {
        // Indexes 9, 19 and so on up to 299 are idle, 30 of the 300. "lo" at index 0 carries
        // traffic like the others.
        const quint64 s = quint64(snapshot);
        // Every tenth one idle: left out of the sample.
        const bool idle = i % 10 == 9;
        const quint64 rx = idle ? 0 : spread(i, 11) % 900000000000 + s * (spread(i, 12) % 9000000);
        const quint64 tx = idle ? 0 : spread(i, 13) % 900000000000 + s * (spread(i, 14) % 7000000);
        // Packet counts follow from the bytes, at about 900 bytes per packet received and 1100
        // sent. The padding to six columns does not cut longer names, so a veth name stays whole.
        text += names.at(i).toLatin1().rightJustified(6) + ": " + num(rx) + ' ' + num(rx / 900) +
                "    0    0    0     0          0         0 " + num(tx) + ' ' + num(tx / 1100) +
                "    0    0    0     0       0          0\n";
    }
    return text;
}

// A sysfs attribute's new value, written in place as the kernel changes it
// under the same file (an unchanged value is left alone).
bool writeAttribute(const QString& root, const QString& relativePath, const QByteArray& text)
{
    const QString path = root + u'/' + relativePath;
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    // A missing file fails to open here and is created below. Fixed values such as the labels are
    // written once and only read in later snapshots.
    if (file.open(QIODevice::ReadOnly) && file.readAll() == text)
        return true;
    // A QFile that is still open cannot be opened again, so the read has to be closed before the
    // write.
    file.close();
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// Fans and sensors of a board chip, more sensors of a second package, NVMe
// drives, a battery beside mains power and two packages' energy counters.
bool writeHardware(const QString& root, int snapshot)
{
    const quint64 s = quint64(snapshot);
    bool ok = true;
    // Once ok is false both helpers skip their writes, so the long run of calls below needs no
    // check after each one.
    const auto hwmon = [&](int chip, const QString& file, const QByteArray& text) {
        ok = ok &&
             writeAttribute(root, QStringLiteral("sys/class/hwmon/hwmon%1/%2").arg(chip).arg(file),
                            text);
    };
    hwmon(1, QStringLiteral("name"), "nct6798\n");
    // Speeds lie between 600 and 2399, above the minimum of 300 written beside them. Temperatures
    // are in thousandths of a degree, here 30 to just under 70 °C.
    for (int fan = 1; fan <= kFans; ++fan) {
        hwmon(1, QStringLiteral("fan%1_input").arg(fan), num(600 + spread(fan, s) % 1800) + '\n');
        hwmon(1, QStringLiteral("fan%1_min").arg(fan), "300\n");
        hwmon(1, QStringLiteral("temp%1_input").arg(fan),
              num(30000 + spread(fan, s + 7) % 40000) + '\n');
    }
    hwmon(1, QStringLiteral("fan1_label"), "CPU Fan\n");
    hwmon(1, QStringLiteral("temp1_label"), "SYSTIN\n");
    // This chip is the second package; hwmon0, written by writeCounters(), is the first. The NVMe
    // drives follow from hwmon3 to hwmon10, so another chip needs a number outside that range.
    hwmon(2, QStringLiteral("name"), "coretemp\n");
    hwmon(2, QStringLiteral("temp1_label"), "Package id 1\n");
    hwmon(2, QStringLiteral("temp1_input"), num(60000 + s * 250) + '\n');
    // Input 1 belongs to the package, so the cores start at input 2: core 0 is temp2 and core 63
    // is temp65.
    for (int core = 0; core < kCoreSensors; ++core) {
        hwmon(2, QStringLiteral("temp%1_label").arg(core + 2), "Core " + num(core) + '\n');
        hwmon(2, QStringLiteral("temp%1_input").arg(core + 2),
              num(40000 + spread(core, s + 3) % 45000) + '\n');
    }
    for (int drive = 0; drive < kNvmeSensors; ++drive) {
        hwmon(3 + drive, QStringLiteral("name"), "nvme\n");
        hwmon(3 + drive, QStringLiteral("temp1_label"), "Composite\n");
        hwmon(3 + drive, QStringLiteral("temp1_input"),
              num(35000 + spread(drive, s) % 30000) + '\n');
    }

    const auto supply = [&](const char* name, const char* file, const QByteArray& text) {
        ok = ok && writeAttribute(root,
                                  QStringLiteral("sys/class/power_supply/%1/%2")
                                      .arg(QLatin1String(name), QLatin1String(file)),
                                  text);
    };
    supply("AC", "type", "Mains\n");
    supply("AC", "online", "1\n");
    supply("BAT0", "type", "Battery\n");
    supply("BAT0", "present", "1\n");
    supply("BAT0", "status", "Charging\n");
    // The charge rises by one point per snapshot and stays within 100 percent up to snapshot 40.
    supply("BAT0", "capacity", num(60 + s) + '\n');
    supply("BAT0", "energy_now", num(30000000 + s * 100000) + '\n');
    supply("BAT0", "energy_full", "50000000\n");
    // Full charge against design capacity is 50 / 57, so the battery shows about 88 percent of its
    // original capacity.
    supply("BAT0", "energy_full_design", "57000000\n");
    supply("BAT0", "power_now", num(15000000 + s * 1000) + '\n');
    supply("BAT0", "voltage_now", "12400000\n");
    supply("BAT0", "cycle_count", "321\n");

    // The counters are in microjoules and grow by 90000000 for package 0 and 100000000 for package
    // 1, which is 90 W and 100 W at one second per snapshot.
    for (int package = 0; package < 2; ++package) {
        const QString zone = QStringLiteral("sys/class/powercap/intel-rapl:%1/").arg(package);
        ok = ok &&
             writeAttribute(root, zone + QLatin1String("name"), "package-" + num(package) + '\n') &&
             writeAttribute(root, zone + QLatin1String("energy_uj"),
                            num(1000000000 + s * (90000000 + quint64(package) * 10000000)) + '\n');
    }
    return ok;
}

} // namespace

// Other functions here choose idle and down interfaces by position in this list, so its order
// matters: inserting a name shifts those roles to other interfaces.
QStringList interfaceNames()
{
    QStringList names{QStringLiteral("lo")};
    for (int i = 0; i < 4; ++i)
        names << QStringLiteral("eno%1").arg(i + 1);
    // Filling up to kInterfaces keeps the total at 300 whatever fixed names come before. Values
    // are padded to six hex digits, so 0x1a2b becomes veth001a2b.
    for (int i = 0; names.size() < kInterfaces; ++i)
        names << QStringLiteral("veth%1").arg(spread(i, 99) % 0xFFFFFF, 6, 16, QLatin1Char('0'));
    return names;
}

QString treeTemplate()
{
    bool tmpfs = false;
#ifdef __linux__
    // The struct keyword is needed, because statfs is also the name of the function called below.
    struct statfs status;
    // The file system type is checked because /dev/shm can exist as an ordinary directory; if it
    // is that, or not writable, the temporary folder is used.
    tmpfs = ::statfs("/dev/shm", &status) == 0 && status.f_type == TMPFS_MAGIC &&
            QFileInfo(QStringLiteral("/dev/shm")).isWritable();
#endif
    const QString parent = tmpfs ? QStringLiteral("/dev/shm") : QDir::tempPath();
    return parent + QLatin1String("/vistrel-bighost-XXXXXX");
}

QString cpufreqFile(int cpu)
{
    return QStringLiteral("sys/devices/system/cpu/cpu%1/cpufreq/scaling_cur_freq").arg(cpu);
}

bool writeCounters(const QString& root, int snapshot, Clocks clocks)
{
    const quint64 s = quint64(snapshot);
    // The conditional binds more loosely than &&, so writeCpufreq() belongs to the second branch
    // only. Keep one mode per tree: cpufreq files from an earlier call are not removed when
    // Cpuinfo is asked for later.
    const bool clocksWritten =
        clocks == Clocks::Cpuinfo
            ? writeFile(root, QStringLiteral("proc/cpuinfo"), cpuinfo(snapshot))
            : writeFile(root, QStringLiteral("proc/cpuinfo"), armCpuinfo()) &&
                  writeCpufreq(root, snapshot);
    // A failure part way leaves files of the old and the new snapshot side by side. Uptime
    // advances one second per snapshot and the idle time beside it 250 seconds, out of the 256
    // that the CPUs have. The literal "0-255" has to follow kCpus if that changes.
    return clocksWritten && writeFile(root, QStringLiteral("proc/stat"), stat(snapshot)) &&
           writeFile(root, QStringLiteral("proc/meminfo"), meminfo(snapshot)) &&
           writeFile(root, QStringLiteral("proc/loadavg"),
                     "123.45 110.5 98.07 " + num(17 + s) + "/4567 " + num(98765 + s) + "\n") &&
           writeFile(root, QStringLiteral("proc/uptime"),
                     num(3456789 + s) + ".12 " + num(812345678 + s * 250) + ".34\n") &&
           writeFile(root, QStringLiteral("proc/diskstats"), diskstats(snapshot)) &&
           writeFile(root, QStringLiteral("proc/net/dev"), netdev(snapshot)) &&
           writeFile(root, QStringLiteral("sys/devices/system/cpu/online"), "0-255\n") &&
           writeFile(root, QStringLiteral("sys/class/hwmon/hwmon0/name"), "coretemp\n") &&
           writeFile(root, QStringLiteral("sys/class/hwmon/hwmon0/temp1_label"),
                     "Package id 0\n") &&
           writeFile(root, QStringLiteral("sys/class/hwmon/hwmon0/temp1_input"),
                     num(61000 + s * 500) + "\n") &&
           writeFile(root, QStringLiteral("sys/class/hwmon/hwmon0/temp2_label"), "Core 0\n") &&
           writeFile(root, QStringLiteral("sys/class/hwmon/hwmon0/temp2_input"), "59000\n") &&
           writeHardware(root, snapshot) && writeUsageCounters(root, snapshot);
}

bool writeSnapshot(const QString& root, int snapshot, Clocks clocks)
{
    // The groups' and processes' directories first, for their counters.
    bool ok = writeUsageLayout(root) && writeCounters(root, snapshot, clocks);
    // What does not change between snapshots: the devices and processes.
    QDir top(root);
    // These empty directories carry the device names used in diskstats(), so both loops have to
    // keep to the same names and counts.
    for (int loop = 0; loop < 4; ++loop)
        ok = ok && top.mkpath(QStringLiteral("sys/block/loop%1").arg(loop));
    for (int disk = 0; disk < kDisks; ++disk)
        ok = ok && top.mkpath(QStringLiteral("sys/block/nvme%1n1").arg(disk));
    const QStringList names = interfaceNames();
    // Starts at 1, so "lo" gets no operstate file. Index 3, eno3, is down and index 5, the first
    // veth, is unknown; index 258 fits both tests and is down, as that one comes first. Interfaces
    // that are down still have moving counters in proc/net/dev, so only operstate tells them
    // apart.
    for (int i = 1; i < names.size(); ++i) {
        // Mostly up; some down (left out), some of operstate "unknown" (counted as up).
        const QByteArray state = i % 17 == 3 ? "down\n" : i % 23 == 5 ? "unknown\n" : "up\n";
        ok = ok &&
             writeFile(root, QStringLiteral("sys/class/net/%1/operstate").arg(names.at(i)), state);
    }
    // Adds entries below proc whose names are not process numbers.
    ok = ok && top.mkpath(QStringLiteral("proc/self")) && top.mkpath(QStringLiteral("proc/sys"));
    return ok;
}

} // namespace bighost

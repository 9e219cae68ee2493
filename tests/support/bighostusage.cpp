/*
 * Writes the control group and process files of an invented Linux host below a root directory,
 * with figures drawn from spread(), so a snapshot number always gives the same bytes. makeLayout()
 * fixes the groups' paths and order once; both writers walk the listed groups, then the deep ones,
 * counting a key up from 1, so a group's figures rest on the same key in both. process() likewise
 * rebuilds a process from its index alone. writeUsageLayout() has to run first, as it makes the
 * directories; writeUsageCounters() then fills in or overwrites what depends on the snapshot.
 * After a failure neither writes any more, and both return false.
 */
#include "bighostusage.h"

#include "bighostspread.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <iterator>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bighost {

namespace {

QByteArray num(quint64 value)
{
    return QByteArray::number(value);
}

// 64 hexadecimal digits, as a container's id.
QByteArray containerId(quint64 seed)
{
    QByteArray id;
    // number() drops leading zeros, so the top bit is set: a value of at least 2^63 takes 16
    // hexadecimal digits, and four parts make 64.
    for (quint64 part = 0; part < 4; ++part)
        id += QByteArray::number(spread(seed, part) | (quint64(1) << 63), 16);
    return id;
}

// A pod's uid as the systemd driver spells it, with underscores.
QByteArray podUid(quint64 seed)
{
    // Cuts 32 of the 64 digits into 8, 4, 4, 4 and 12. Underscores replace a uid's usual dashes
    // because systemd reads a dash in a slice's name as a level of nesting.
    const QByteArray hex = containerId(seed);
    return hex.left(8) + '_' + hex.mid(8, 4) + '_' + hex.mid(12, 4) + '_' + hex.mid(16, 4) + '_' +
           hex.mid(20, 12);
}

const char* const kServiceNames[] = {
    "nginx",
    "postgresql@16-main",
    "sshd",
    "cron",
    "systemd-journald",
    "systemd-udevd",
    "systemd-logind",
    "dbus",
    "containerd",
    "kubelet",
    "chronyd",
    "rsyslog",
    "polkit",
    "prometheus",
    "grafana-server",
    "redis-server",
    "haproxy",
    "memcached",
    "rabbitmq",
    "elasticsearch",
    "node-exporter",
    "smartmontools",
    "irqbalance",
    "multipathd",
    "getty@tty1",
    "snmpd",
    "named",
    "postfix@-",
    "unattended-up",
    "podman",
};
constexpr int kNamedServices = int(std::size(kServiceNames));
const char* const kMountNames[kMounts] = {"dev-hugepages.mount", "sys-kernel-debug.mount",
                                          "sys-kernel-tracing.mount"};
constexpr int kUsers = 5;
constexpr int kSessionsPerUser = 2;
constexpr int kGuaranteedPods = 10;
constexpr int kBurstablePods = 50;
constexpr int kBestEffortPods = 20;
constexpr int kContainersPerPod = 2;
constexpr quint64 kPageBytes = 4096;

// User 0 is root; the others count up from 1000, user 1 being 999 + 1.
uint userId(int user)
{
    return user == 0 ? 0 : 999 + uint(user);
}

// Every group in the order it is made (parents first), those within the
// depth before the deeper ones.
struct Layout
{
    QStringList listed, deep;
    QStringList leaves; // where processes live
};

// The lists have to match kGroups and kDeepGroups in the header: listed comes to 5 + 3 + 840 + 20
// + 30 + 2 + 30 + 70 = 1000, deep to 10 + 140 = 150. Nothing in here checks the sums, so a changed
// count must be carried over there.
Layout makeLayout()
{
    Layout layout;
    QStringList& g = layout.listed;
    g << QStringLiteral("init.scope") << QStringLiteral("system.slice")
      << QStringLiteral("user.slice") << QStringLiteral("machine.slice")
      << QStringLiteral("kubepods.slice");
    for (const char* mount : kMountNames)
        g << QStringLiteral("system.slice/") + QLatin1String(mount);
    // The users' managers count as services too, so 845 - 5 = 840 are made here: 30 from
    // kServiceNames, then job-runner@30 to job-runner@839.
    for (int i = 0; i < kServices - kUsers; ++i) {
        const QString name =
            i < kNamedServices
                ? QStringLiteral("system.slice/%1.service").arg(QLatin1String(kServiceNames[i]))
                : QStringLiteral("system.slice/job-runner@%1.service").arg(i);
        g << name;
        layout.leaves << name;
    }
    for (int user = 0; user < kUsers; ++user) {
        const QString slice = QStringLiteral("user.slice/user-%1.slice").arg(userId(user));
        const QString manager = slice + QStringLiteral("/user@%1.service").arg(userId(user));
        g << slice << manager;
        layout.deep << manager + QStringLiteral("/app.slice")
                    << manager + QStringLiteral("/init.scope");
        for (int session = 0; session < kSessionsPerUser; ++session) {
            // Steps of 7 keep the numbers of different users apart: user 0 has sessions 1 and 2,
            // user 4 has 29 and 30.
            g << slice + QStringLiteral("/session-%1.scope").arg(user * 7 + session + 1);
            layout.leaves << g.last();
        }
        // The manager is no leaf itself, since it has child groups: under cgroup v2 a group that
        // passes controllers on to children holds no processes of its own.
        layout.leaves << manager + QStringLiteral("/init.scope");
    }
    for (int i = 0; i < kPodmanContainers; ++i) {
        g << QStringLiteral("machine.slice/libpod-%1.scope")
                 .arg(QLatin1String(containerId(1000 + quint64(i))));
        layout.leaves << g.last();
    }
    g << QStringLiteral("kubepods.slice/kubepods-burstable.slice")
      << QStringLiteral("kubepods.slice/kubepods-besteffort.slice");
    // Runs on across all pods, so each container has a seed of its own, from 2000 to 2159.
    int container = 0;
    const auto containers = [&](const QString& pod, QStringList& into) {
        for (int c = 0; c < kContainersPerPod; ++c) {
            into << pod + QStringLiteral("/cri-containerd-%1.scope")
                              .arg(QLatin1String(containerId(2000 + quint64(container++))));
            layout.leaves << into.last();
        }
    };
    for (int pod = 0; pod < kGuaranteedPods; ++pod) {
        g << QStringLiteral("kubepods.slice/kubepods-pod%1.slice")
                 .arg(QLatin1String(podUid(3000 + quint64(pod))));
        containers(g.last(), g);
    }
    for (const auto& [qos, pods] :
         {std::pair{"burstable", kBurstablePods}, std::pair{"besteffort", kBestEffortPods}}) {
        for (int pod = 0; pod < pods; ++pod) {
            // container has grown by two with each pod before, so these uids take the seeds 4020,
            // 4022 and on to 4158.
            g << QStringLiteral("kubepods.slice/kubepods-%1.slice/kubepods-%1-pod%2.slice")
                     .arg(QLatin1String(qos), QLatin1String(podUid(4000 + quint64(container))));
            // These pods sit at the third level, which puts their containers at the fourth, beyond
            // kGroupsDepth, and so in the deep list.
            containers(g.last(), layout.deep);
        }
    }
    return layout;
}

const Layout& layout()
{
    // Built on the first call and kept until the program ends, so references into it stay good.
    static const Layout made = makeLayout();
    return made;
}

// Writes files straight with the system's calls: tens of thousands of them
// a snapshot, changed in place as the kernel's are.
class Tree
{
public:
    explicit Tree(const QString& root) : base(QFile::encodeName(root).toStdString() + '/') {}

    // Makes one level only: the parent must exist. A path already there counts as success, so a
    // tree can be laid out again.
    bool dir(const QByteArray& relative)
    {
        path.assign(base).append(relative.constData(), std::size_t(relative.size()));
        return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
    }

    // Creates the file or cuts it to nothing before writing, so an existing one keeps its inode. A
    // short write counts as failure; an empty text leaves an empty file and succeeds.
    bool file(const QByteArray& relative, const QByteArray& text)
    {
        path.assign(base).append(relative.constData(), std::size_t(relative.size()));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, text.constData(), std::size_t(text.size())) == text.size();
        // close() stands first in the condition so that the descriptor is closed after a failed
        // write too.
        return ::close(fd) == 0 && written;
    }

private:
    std::string base;
    // The last path built, kept so that its memory is reused from call to call. For this reason
    // one Tree must not serve two threads at once.
    std::string path;
};

// Only the totals move, by a fixed rate a snapshot. With a start of 600 and a rate of 30, snapshot
// 2 gives some = 660, and full is 220 plus twice its own rate.
QByteArray pressure(quint64 key, quint64 s)
{
    const quint64 some = spread(key, 11) % 900000000 + s * (spread(key, 12) % 40000);
    const quint64 full = some / 3 + s * (spread(key, 13) % 1000);
    return "some avg10=0.00 avg60=0.01 avg300=0.02 total=" + num(some) +
           "\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=" + num(full) + '\n';
}

bool isContainer(const QString& name)
{
    return name.contains(u"/libpod-") || name.contains(u"/cri-containerd-");
}

// A group's files; `key` tells groups apart.
bool writeGroupCounters(Tree& tree, const QByteArray& dir, const QString& name, quint64 key,
                        quint64 s)
{
    // Each counter is a starting value plus s times a fixed rate, so it doesn't fall as snapshots
    // rise. The second argument of spread() differs for each figure; using one twice would tie two
    // figures together.
    const quint64 user = spread(key, 1) % 9000000000 + s * (spread(key, 2) % 4000000);
    const quint64 system = spread(key, 3) % 2000000000 + s * (spread(key, 4) % 1000000);
    const bool throttled = isContainer(name);
    // Groups other than containers report no periods. For a container, 900 periods give 100
    // throttled ones and 33300 microseconds.
    const quint64 periods = throttled ? spread(key, 5) % 900000 + s * 50 : 0;
    const QByteArray cpu = "usage_usec " + num(user + system) + "\nuser_usec " + num(user) +
                           "\nsystem_usec " + num(system) +
                           "\ncore_sched.force_idle_usec 0\nnr_periods " + num(periods) +
                           "\nnr_throttled " + num(periods / 9) + "\nthrottled_usec " +
                           num(periods * 37) + "\nnr_bursts 0\nburst_usec 0\n";
    // Grows by key % 7 pages a snapshot: key 8 gains 4096 bytes each time, while a multiple of 7
    // stays level.
    const quint64 memory = (spread(key, 6) % 2000000 + 64 + s * (key % 7)) * kPageBytes;
    // A fifth have done no I/O yet.
    QByteArray io;
    if (key % 5 != 0) {
        for (quint64 device = 0; device < 1 + key % 3; ++device) {
            // There are at most three devices, so key * 4 + device is never shared between groups:
            // key 7 has two, seeded with 28 and 29 and shown as 259:0 and 259:2.
            const quint64 k = key * 4 + device;
            const quint64 reads = spread(k, 7) % 100000000 + s * (spread(k, 8) % 50000);
            const quint64 writes = spread(k, 9) % 100000000 + s * (spread(k, 10) % 90000);
            io += "259:" + num(device * 2) + " rbytes=" + num(reads * 4096) +
                  " wbytes=" + num(writes * 4096) + " rios=" + num(reads) + " wios=" + num(writes) +
                  " dbytes=0 dios=0\n";
        }
    }
    // Three pressure seeds a group keep the files unalike: key 2 uses 6, 7 and 8, and key 3 starts
    // at 9.
    return tree.file(dir + "/cpu.stat", cpu) &&
           tree.file(dir + "/cpu.pressure", pressure(key * 3, s)) &&
           tree.file(dir + "/memory.pressure", pressure(key * 3 + 1, s)) &&
           tree.file(dir + "/io.pressure", pressure(key * 3 + 2, s)) &&
           tree.file(dir + "/memory.current", num(memory) + '\n') &&
           tree.file(dir + "/io.stat", io);
}

bool writeGroupLayout(Tree& tree, const QByteArray& dir, const QString& name, quint64 key)
{
    const bool slice = name.endsWith(u".slice");
    const quint64 anon = (spread(key, 20) % 1000000 + 16) * kPageBytes;
    const quint64 file = (spread(key, 21) % 1000000 + 16) * kPageBytes;
    // Where parts should add up, the last is found by subtraction so that rounding loses nothing:
    // 65536 bytes of anon split into 21845 inactive and 43691 active.
    const QByteArray stat =
        "anon " + num(anon) + "\nfile " + num(file) + "\nkernel " + num(anon / 20) +
        "\nkernel_stack " + num(anon / 200) + "\npagetables " + num(anon / 100) +
        "\nsec_pagetables 0\npercpu " + num(anon / 500) + "\nsock 0\nvmalloc 0\nshmem " +
        num(file / 50) + "\nzswap 0\nzswapped 0\nfile_mapped " + num(file / 4) + "\nfile_dirty " +
        num(file / 1000) + "\nfile_writeback 0\nswapcached 0\nanon_thp " + num(anon / 8) +
        "\nfile_thp 0\nshmem_thp 0\ninactive_anon " + num(anon / 3) + "\nactive_anon " +
        num(anon - anon / 3) + "\ninactive_file " + num(file / 2) + "\nactive_file " +
        num(file - file / 2) + "\nunevictable 0\nslab_reclaimable " + num(anon / 40) +
        "\nslab_unreclaimable " + num(anon / 80) + "\nslab " + num(anon / 40 + anon / 80) +
        "\nworkingset_refault_anon 0\nworkingset_refault_file " + num(key * 13) +
        "\nworkingset_activate_anon 0\nworkingset_activate_file " + num(key * 7) +
        "\nworkingset_restore_anon 0\nworkingset_restore_file 0\nworkingset_nodereclaim 0\n"
        "pgscan 0\npgsteal 0\npgscan_kswapd 0\npgscan_direct 0\npgsteal_kswapd 0\n"
        "pgsteal_direct 0\npgfault " +
        num(spread(key, 22) % 90000000) + "\npgmajfault " + num(key % 1000) +
        "\npgrefill 0\npgactivate " + num(key * 31) +
        "\npgdeactivate 0\npglazyfree 0\n"
        "pglazyfreed 0\nzswpin 0\nzswpout 0\nthp_fault_alloc " +
        num(key % 97) + "\nthp_collapse_alloc 0\n";
    // Pods and containers get one to four times 512 MiB: key 5 gives 2 << 29, which is 1 GiB.
    // "-pod" matches a pod's slice but not kubepods-burstable.slice, which stays at max.
    const QByteArray limit =
        isContainer(name) || name.contains(u"-pod") ? num((key % 4 + 1) << 29) + '\n' : "max\n";
    return tree.dir(dir) &&
           tree.file(dir + "/cgroup.controllers",
                     slice ? "cpuset cpu io memory hugetlb pids rdma misc\n"
                           : "cpu io memory pids\n") &&
           tree.file(dir + "/memory.max", limit) && tree.file(dir + "/memory.stat", stat) &&
           tree.file(dir + "/pids.current", num(spread(key, 23) % 300 + 1) + '\n');
}

// What a process is, by its place in processIds().
struct Process
{
    qint64 pid = 0;
    QByteArray name;
    QByteArray group; // its cgroup file's path, with the leading slash
    bool kernel = false;
    quint64 userTicks = 0, systemTicks = 0;
    quint64 userStep = 0, systemStep = 0; // a snapshot
    quint64 residentPages = 0;
};

const char* const kCommands[] = {"bash",     "python3",      "java",  "node",         "postgres",
                                 "vim",      "tmux: server", "ssh",   "redis-server", "Web Content",
                                 "(sd-pam)", "gunicorn",     "envoy", "pause",        "ruby"};
constexpr int kKernelThreads = 1000;

// The index decides the kind: 0 is systemd, 1 to 999 are kernel threads, and the rest live in one
// of the layout's leaves.
Process process(int i, qint64 pid)
{
    Process p;
    p.pid = pid;
    const quint64 k = quint64(i);
    if (i == 0) {
        p.name = "systemd";
        p.group = "/init.scope";
        p.userTicks = 91234;
        p.systemTicks = 45678;
        p.residentPages = 3456;
        return p;
    }
    if (i < kKernelThreads) {
        p.kernel = true;
        const quint64 cpu = k % 256;
        // For example, 5 gives ksoftirqd/5, 6 gives migration/6, 7 gives kworker/u512:7 and 8
        // gives kworker/8:2.
        p.name = k % 4 == 0   ? "kworker/" + num(cpu) + ":" + num(k % 3)
                 : k % 4 == 1 ? "ksoftirqd/" + num(cpu)
                 : k % 4 == 2 ? "migration/" + num(cpu)
                              : "kworker/u512:" + num(k % 61);
        p.group = "/";
        p.systemTicks = spread(k, 60) % 50000;
        // A few of them busy now and then.
        p.systemStep = k % 50 == 3 ? spread(k, 61) % 40 + 1 : 0;
        return p;
    }
    const QStringList& leaves = layout().leaves;
    const QString& leaf = leaves.at(int(spread(k, 50) % quint64(leaves.size())));
    p.group = '/' + leaf.toUtf8();
    if (leaf.startsWith(u"system.slice/")) {
        // Strips the slice, the suffix and then the instance: postgresql@16-main.service becomes
        // postgresql. Linux keeps 15 bytes of a process name, hence systemd-journal for
        // systemd-journald.
        const QString service = leaf.section(u'/', 1).section(u'.', 0, 0);
        p.name = service.section(u'@', 0, 0).toUtf8().left(15);
    } else {
        p.name = kCommands[spread(k, 51) % std::size(kCommands)];
    }
    p.userTicks = spread(k, 52) % 20000000;
    p.systemTicks = spread(k, 53) % 5000000;
    p.residentPages = spread(k, 54) % 60000 + 100;
    // Either step can come out as 0; if both do, moves() treats the process as still.
    if (i % 4 == 1) {
        p.userStep = spread(k, 55) % 300;
        p.systemStep = spread(k, 56) % 60;
    }
    // Twenty busy on many CPUs, and twenty others large in memory.
    if (i % 250 == 17) {
        // Kernel threads have returned above, so this falls on 1017, 1267 and on to 4767. It
        // replaces steps set just before.
        p.userStep = 4000 + spread(k, 57) % 12000;
        p.systemStep = spread(k, 58) % 2000;
    }
    if (i % 250 == 101)
        p.residentPages = 1000000 + spread(k, 59) % 5000000;
    return p;
}

// Fields in the order of /proc/<pid>/stat. The snapshot adds to the user and system ticks alone;
// the start time in particular stays put, as readers use it to tell a process from a later one
// with the same id.
QByteArray statLine(const Process& p, quint64 s, int i)
{
    const quint64 k = quint64(i);
    // Only the busy processes pass, with at least 4000 user ticks a snapshot; other user steps
    // stay below 300.
    const bool running = p.userStep > 1000;
    const qint64 parent = p.pid == 1 ? 0 : p.kernel ? 2 : 1;
    const quint64 started = p.pid == 1 ? 9 : 500 + spread(k, 62) % 300000000;
    const quint64 threads = p.kernel ? 1 : spread(k, 63) % 64 + 1;
    // Kernel threads have no address space of their own. For systemd, 3456 pages * 4096 * 3 +
    // 8388608 gives 50855936 bytes.
    const quint64 virtualBytes = p.kernel ? 0 : p.residentPages * kPageBytes * 3 + 8388608;
    // Names may hold spaces and parentheses, so "(sd-pam)" appears as "((sd-pam))": a reader has
    // to look for the last closing parenthesis.
    return num(quint64(p.pid)) + " (" + p.name + ") " + (running ? "R " : "S ") +
           QByteArray::number(parent) + ' ' + num(quint64(p.pid)) + ' ' + num(quint64(p.pid)) +
           " 0 -1 " + (p.kernel ? "69238880" : "4194560") + ' ' + num(spread(k, 64) % 900000) +
           " 0 " + num(spread(k, 65) % 900) + " 0 " + num(p.userTicks + s * p.userStep) + ' ' +
           num(p.systemTicks + s * p.systemStep) + " 0 0 20 0 " + num(threads) + " 0 " +
           num(started) + ' ' + num(virtualBytes) + ' ' + num(p.residentPages) +
           " 18446744073709551615 1 1 0 0 0 0 0 " + (p.kernel ? "2147483647" : "4096") +
           " 0 0 0 0 17 " + num(k % 256) + " 0 0 0 0 0 0 0 0 0 0 0 0\n";
}

// The two writers test this in opposite senses, so each stat file comes from just one of them. The
// answer must not depend on the snapshot.
bool moves(const Process& p)
{
    return p.userStep != 0 || p.systemStep != 0;
}

QByteArray procDir(qint64 pid)
{
    return "proc/" + num(quint64(pid));
}

// Has to spell the same directory as cgroupHierarchy(), which writeUsageLayout() creates.
QByteArray groupDir(const QString& name)
{
    return "sys/fs/cgroup/" + QFile::encodeName(name);
}

} // namespace

QString cgroupHierarchy()
{
    return QStringLiteral("sys/fs/cgroup");
}

QStringList groupNames()
{
    return layout().listed;
}

QStringList deepGroupNames()
{
    return layout().deep;
}

QList<qint64> processIds()
{
    // Rising and unlike one another, spread over the kernel's range.
    QList<qint64> pids{1};
    // Each index has a window of 797 ids to itself, 799 to 1595 for 1 and 1596 to 2392 for 2, so
    // order and uniqueness hold. The last id is at most 3985001, below Linux's limit of 4194304.
    for (int i = 1; i < kProcesses; ++i)
        pids << qint64(i) * 797 + 2 + qint64(spread(quint64(i), 5) % 797);
    return pids;
}

bool writeUsageLayout(const QString& root)
{
    Tree tree(root);
    // mkpath() makes the parents as well, among them proc, which Tree::dir() needs for the
    // processes' directories.
    bool ok =
        QDir(root).mkpath(cgroupHierarchy()) && QDir(root).mkpath(QStringLiteral("proc/self"));
    ok =
        ok &&
        tree.file("proc/self/mountinfo",
                  "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
                  "23 22 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
                  "24 22 0:22 / /sys rw,nosuid,nodev,noexec,relatime shared:2 - sysfs sysfs rw\n"
                  "25 24 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - "
                  "cgroup2 cgroup2 rw,nsdelegate,memory_recursiveprot\n"
                  "26 22 0:5 / /dev rw,nosuid shared:8 - devtmpfs udev rw,mode=755\n") &&
        tree.file("sys/fs/cgroup/cgroup.controllers",
                  "cpuset cpu io memory hugetlb pids rdma misc\n");
    quint64 key = 0;
    // The listed groups go first because they hold the parents of the deep ones.
    for (const QStringList* names : {&layout().listed, &layout().deep}) {
        for (const QString& name : *names)
            ok = ok && writeGroupLayout(tree, groupDir(name), name, ++key);
    }
    const QList<qint64> pids = processIds();
    for (int i = 0; i < kProcesses && ok; ++i) {
        const Process p = process(i, pids.at(i));
        const QByteArray dir = procDir(p.pid);
        ok = tree.dir(dir) && tree.file(dir + "/cgroup", "0::" + p.group + '\n') &&
             (moves(p) || tree.file(dir + "/stat", statLine(p, 0, i)));
    }
    return ok;
}

bool writeUsageCounters(const QString& root, int snapshot)
{
    Tree tree(root);
    // Multiplied with unsigned rates, so the snapshot number must be zero or more.
    const quint64 s = quint64(snapshot);
    bool ok = true;
    quint64 key = 0;
    for (const QStringList* names : {&layout().listed, &layout().deep}) {
        for (const QString& name : *names)
            ok = ok && writeGroupCounters(tree, groupDir(name), name, ++key, s);
    }
    const QList<qint64> pids = processIds();
    for (int i = 0; i < kProcesses && ok; ++i) {
        const Process p = process(i, pids.at(i));
        // Still processes keep the stat file from the layout, which leaves about a fifth of them
        // to rewrite.
        if (moves(p))
            ok = tree.file(procDir(p.pid) + "/stat", statLine(p, s, i));
    }
    return ok;
}

} // namespace bighost

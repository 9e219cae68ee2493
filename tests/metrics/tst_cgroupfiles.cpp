/*
 * Feeds literal text in the format of cgroup v2 files, the kernel's per-process group listing and
 * the passwd file to the parsers, so the tests here open no files themselves. Most checks are
 * table tests: a _data function fills rows, and Qt Test calls the function of the same base name
 * once for each row. A result with several fields is flattened into one string of words, so that
 * one column can state what a whole struct should hold. The two tests without a table, memoryAndIo
 * and userNames, compare single fields. No state passes from one test to the next.
 */
#include "metrics/cgroupfiles.h"
#include "metrics/usernames.h"

#include <QTest>

using namespace metrics;
using namespace metrics::cgroup;

namespace {

// Keeps absent apart from zero: a parsed 0 gives "0", an empty optional gives "-". A row that
// expects "-" therefore fails if a parser falls back to 0 for a field it did not find.
QString describe(const std::optional<quint64>& value)
{
    return value ? QString::number(*value) : QStringLiteral("-");
}

} // namespace

// Qt Test runs the private slots in the order declared and treats a slot whose name ends in _data
// as the table of its partner. QFETCH looks a column up by name at run time, so a renamed column
// or a changed type shows as a failing test, not as a compile error.
class TestCgroupFiles : public QObject
{
    Q_OBJECT

private slots:
    void cpuStat_data();
    void cpuStat();
    void memoryAndIo();
    void pressure_data();
    void pressure();
    void values_data();
    void values();
    void processGroup_data();
    void processGroup();
    void identity_data();
    void identity();
    void userNames();
};

void TestCgroupFiles::cpuStat_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected"); // usage user system periods throttled

    // Recorded: a hybrid host's unified root (no cpu controller there), and
    // a group with the cpu controller on (kernel 6.1).
    QTest::newRow("core accounting only")
        << QByteArray("usage_usec 15864110190\nuser_usec 12650670031\nsystem_usec 3213440158\n"
                      "nice_usec 7587213\n")
        << QStringLiteral("15864110190 12650670031 3213440158 - -");
    // The fourth field expects 37, not 412: it comes from nr_throttled, the periods that were cut
    // short, and not from nr_periods. Keys that the result has no field for are passed over.
    QTest::newRow("cpu controller on")
        << QByteArray("usage_usec 2262744\nuser_usec 1609402\nsystem_usec 653342\n"
                      "core_sched.force_idle_usec 0\nnr_periods 412\nnr_throttled 37\n"
                      "throttled_usec 1834210\nnr_bursts 0\nburst_usec 0\n")
        << QStringLiteral("2262744 1609402 653342 37 1834210");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("- - - - -");
    // A value must be an unsigned number or its field stays absent, so "lots" and "-5" both give
    // "-". The blank after 7 is accepted, and the two bad lines before it do not end the parse.
    QTest::newRow("words and signs")
        << QByteArray("usage_usec lots\nuser_usec -5\nsystem_usec 7 \n")
        << QStringLiteral("- - 7 - -");
}

void TestCgroupFiles::cpuStat()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    const CpuStat stat = parseCpuStat(text);
    QCOMPARE(
        QStringList({describe(stat.usageUsec), describe(stat.userUsec), describe(stat.systemUsec),
                     describe(stat.throttledPeriods), describe(stat.throttledUsec)})
            .join(u' '),
        expected);
}

void TestCgroupFiles::memoryAndIo()
{
    // memory.stat and io.stat as kernel 6.1 writes them (abridged).
    const MemoryStat memory =
        parseMemoryStat("anon 41709568\nfile 139673600\nkernel 9175040\nkernel_stack 606208\n"
                        "anon_thp 0\nfile_mapped 31170560\nfile_dirty 8192\n");
    // Keys have to match as a whole. anon_thp follows anon, and file_dirty follows file, so a
    // prefix match in which later lines win would report 0 and 8192 here.
    QCOMPARE(describe(memory.anonBytes), QStringLiteral("41709568"));
    QCOMPARE(describe(memory.fileBytes), QStringLiteral("139673600"));
    // Empty text leaves the field absent instead of 0.
    QVERIFY(!parseMemoryStat("").anonBytes);

    // The counters are summed over the device lines: 90112 + 1000 = 91112 bytes read, 4096 +
    // 2000000 = 2004096 written, 22 + 3 = 25 reads and 1 + 400 = 401 writes.
    const std::optional<IoStat> io =
        parseIoStat("8:0 rbytes=90112 wbytes=4096 rios=22 wios=1 dbytes=0 dios=0\n"
                    "253:0 rbytes=1000 wbytes=2000000 rios=3 wios=400 dbytes=0 dios=0\n");
    // QVERIFY leaves the test on failure, so the lines below do not dereference an empty optional.
    QVERIFY(io);
    QCOMPARE(io->readBytes, quint64(91112));
    QCOMPARE(io->writtenBytes, quint64(2004096));
    QCOMPARE(io->readOps, quint64(25));
    QCOMPARE(io->writeOps, quint64(401));
    // No device line: the caller decides whether that is 0 or unknown.
    QVERIFY(!parseIoStat(""));
    QVERIFY(!parseIoStat("garbage\n"));
    // A field that is no number counts as 0, the rest of the line stays.
    const std::optional<IoStat> odd = parseIoStat("8:0 rbytes=x wbytes=5 rios wios=2\n");
    QVERIFY(odd);
    QCOMPARE(odd->readBytes, quint64(0));
    QCOMPARE(odd->writtenBytes, quint64(5));
    // The word rios before it has no equals sign, yet wios=2 is still read.
    QCOMPARE(odd->writeOps, quint64(2));
}

void TestCgroupFiles::pressure_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected"); // some full

    QTest::newRow("recorded io.pressure")
        << QByteArray("some avg10=0.00 avg60=0.42 avg300=0.49 total=13761772\n"
                      "full avg10=0.00 avg60=0.30 avg300=0.30 total=8536756\n")
        << QStringLiteral("13761772 8536756");
    // Without a full line the second value stays absent; it is not taken from the some line.
    QTest::newRow("cpu before 5.13: no full line")
        << QByteArray("some avg10=20.81 avg60=27.98 avg300=35.35 total=538140023\n")
        << QStringLiteral("538140023 -");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("- -");
    // The key must begin a word. A plain search for "total=" would stop inside xtotal=5 and give 5
    // instead of 9.
    QTest::newRow("a total inside another word")
        << QByteArray("some xtotal=5 total=9\n") << QStringLiteral("9 -");
    QTest::newRow("no total") << QByteArray("some avg10=1.00\n") << QStringLiteral("- -");
}

void TestCgroupFiles::pressure()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    const Pressure p = parsePressure(text);
    QCOMPARE(describe(p.someUsec) + u' ' + describe(p.fullUsec), expected);
}

void TestCgroupFiles::values_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("memory.current") << QByteArray("192114688\n") << QStringLiteral("192114688");
    // "max" is the kernel's word for no limit. It parses to the same absent value as empty text,
    // so a caller that needs to tell the two apart has to look at the text itself.
    QTest::newRow("no limit") << QByteArray("max\n") << QStringLiteral("-");
    QTest::newRow("empty: no such file") << QByteArray() << QStringLiteral("-");
    // The number must fill the text: 12abc does not count as 12.
    QTest::newRow("trailing word") << QByteArray("12abc\n") << QStringLiteral("-");
    QTest::newRow("sign") << QByteArray("-1\n") << QStringLiteral("-");
}

void TestCgroupFiles::values()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    QCOMPARE(describe(parseValue(text)), expected);
    // These three checks do not use the row and simply repeat with each one. A controller matches
    // as a whole word, so "mem" is not found in a list that holds "memory".
    QCOMPARE(hasController("cpuset cpu io memory hugetlb pids rdma misc\n", "memory"), true);
    QCOMPARE(hasController("cpuset cpu io memory\n", "mem"), false);
    QCOMPARE(hasController("", "io"), false);
}

void TestCgroupFiles::processGroup_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unified only") << QByteArray("0::/system.slice/nginx.service\n")
                                  << QStringLiteral("system.slice/nginx.service");
    // The unified line has hierarchy 0 and an empty controller field. It comes last here, so
    // taking the first line would give the wrong group. The leading slash is dropped from the
    // result.
    QTest::newRow("hybrid: the unified line among the old ones")
        << QByteArray("9:name=systemd:/user.slice\n4:memory:/x\n0::/user.slice/session-3.scope\n")
        << QStringLiteral("user.slice/session-3.scope");
    // The doubled backslash is one character in the text. The directory itself carries the escaped
    // name, so decoding x2d to a dash would give a path that does not lead to it.
    QTest::newRow("systemd's escapes kept")
        << QByteArray("0::/system.slice/system-backup.slice/backup@srv-db\\x2d2024.service\n")
        << QStringLiteral("system.slice/system-backup.slice/backup@srv-db\\x2d2024.service");
    // Qt compares a null and an empty QString as equal, so this row and the next accept either one
    // for the root group and for a missing unified line.
    QTest::newRow("root group") << QByteArray("0::/\n") << QString();
    QTest::newRow("no unified line") << QByteArray("4:memory:/x\n") << QString();
    // Shown as it is: each output escapes what it must.
    QTest::newRow("a control character in the name")
        << QByteArray("0::/a\x1b[31mb\n") << QStringLiteral("a\x1b[31mb");
}

void TestCgroupFiles::processGroup()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    QCOMPARE(parseProcessGroup(text), expected);
}

void TestCgroupFiles::identity_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // kind runtime id

    // The id has 64 hex digits; the container rows expect its first 12, 3f2a9c81d04b.
    const QString id =
        QStringLiteral("3f2a9c81d04b5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a0b1c2d3e4f5a6b7c8d9e0f");
    QTest::newRow("slice") << QStringLiteral("system.slice") << QStringLiteral("slice");
    QTest::newRow("service") << QStringLiteral("system.slice/nginx.service")
                             << QStringLiteral("service");
    QTest::newRow("session scope")
        << QStringLiteral("user.slice/user-1000.slice/session-3.scope") << QStringLiteral("scope");
    QTest::newRow("podman, systemd")
        << QStringLiteral("machine.slice/libpod-") + id + QStringLiteral(".scope")
        << QStringLiteral("container podman 3f2a9c81d04b");
    // The name also starts with libpod-, but what follows is "conmon-" and the id, not an id
    // alone. The kind then comes from the .scope ending.
    QTest::newRow("podman's monitor is no container")
        << QStringLiteral("machine.slice/libpod-conmon-") + id + QStringLiteral(".scope")
        << QStringLiteral("scope");
    QTest::newRow("podman, cgroupfs")
        << QStringLiteral("libpod_parent/libpod-") + id + QStringLiteral(".scope")
        << QStringLiteral("container podman 3f2a9c81d04b");
    QTest::newRow("podman, cgroupfs on a hybrid host")
        << QStringLiteral("libpod_parent/libpod-") + id
        << QStringLiteral("container podman 3f2a9c81d04b");
    // A bare id has no prefix to name the runtime, so the parent directory has to supply it. The
    // row for docker/ and an id works the same way.
    QTest::newRow("podman, cgroupfs, by id")
        << QStringLiteral("libpod_parent/") + id << QStringLiteral("container podman 3f2a9c81d04b");
    QTest::newRow("docker, systemd")
        << QStringLiteral("system.slice/docker-") + id + QStringLiteral(".scope")
        << QStringLiteral("container docker 3f2a9c81d04b");
    QTest::newRow("docker, cgroupfs")
        << QStringLiteral("docker/") + id << QStringLiteral("container docker 3f2a9c81d04b");
    QTest::newRow("kubernetes pod, systemd")
        << QStringLiteral("kubepods.slice/kubepods-burstable.slice/"
                          "kubepods-burstable-pod5c1f7a0e_1b2c_4d3e_9f8a_7b6c5d4e3f21.slice")
        << QStringLiteral("pod");
    QTest::newRow("kubernetes QoS slice is no pod")
        << QStringLiteral("kubepods.slice/kubepods-burstable.slice") << QStringLiteral("slice");
    QTest::newRow("kubernetes container, containerd")
        << QStringLiteral("kubepods.slice/kubepods-besteffort.slice/kubepods-besteffort-podx.slice/"
                          "cri-containerd-") +
               id + QStringLiteral(".scope")
        << QStringLiteral("container containerd 3f2a9c81d04b");
    QTest::newRow("kubernetes container, cri-o")
        << QStringLiteral("kubepods.slice/kubepods-podx.slice/crio-") + id +
               QStringLiteral(".scope")
        << QStringLiteral("container cri-o 3f2a9c81d04b");
    QTest::newRow("kubernetes pod, cgroupfs")
        << QStringLiteral("kubepods/burstable/pod5c1f7a0e-1b2c-4d3e-9f8a-7b6c5d4e3f21")
        << QStringLiteral("pod");
    // Neither the pod directory nor the bare id names a runtime, so the expected text has just the
    // kind and the id.
    QTest::newRow("kubernetes container, cgroupfs")
        << QStringLiteral("kubepods/burstable/pod5c1f/") + id
        << QStringLiteral("container 3f2a9c81d04b");
    // "abc" is made of hex digits but is too short for an id, so the libpod- prefix alone does not
    // make a container.
    QTest::newRow("a short hex name is no container")
        << QStringLiteral("machine.slice/libpod-abc.scope") << QStringLiteral("scope");
    QTest::newRow("a plain directory")
        << QStringLiteral("libpod_parent") << QStringLiteral("group");
    // The name starts with "pod", but no kubepods directory stands above it.
    QTest::newRow("a pod name outside kubepods")
        << QStringLiteral("podcasts") << QStringLiteral("group");
}

void TestCgroupFiles::identity()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const Identity identity = identify(path);
    // The kind comes first, then the runtime and the id where they are set. A stray id on a slice
    // would add a word and fail its row.
    QStringList parts{groupKindName(identity.kind)};
    if (!identity.runtime.isEmpty())
        parts << identity.runtime;
    if (!identity.containerId.isEmpty())
        parts << identity.containerId;
    QCOMPARE(parts.join(u' '), expected);
}

void TestCgroupFiles::userNames()
{
    // Seven lines give three entries: the comment, the line without fields and the id that is no
    // number are dropped, and the second line for 33 adds nothing. The last line has no newline
    // and must still be read.
    const QHash<uint, QString> names =
        parseUserNames("root:x:0:0:root:/root:/bin/bash\n"
                       "# a comment:x:5:5\n"
                       "www-data:x:33:33:www-data:/var/www:/usr/sbin/nologin\n"
                       "again:x:33:33::/:/bin/false\n"
                       "+nis\n"
                       "broken:x:notanumber:0::/:\n"
                       "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin");
    QCOMPARE(names.size(), 3);
    QCOMPARE(names.value(0), QStringLiteral("root"));
    QCOMPARE(names.value(33), QStringLiteral("www-data")); // the first line of an id wins
    QCOMPARE(names.value(65534), QStringLiteral("nobody"));
}

// Creates no application object, which these tests do not need. The moc include below has to stay,
// because a Q_OBJECT class defined in a source file gets its meta-object code that way.
QTEST_APPLESS_MAIN(TestCgroupFiles)
#include "tst_cgroupfiles.moc"

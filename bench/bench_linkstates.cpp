// What the links' states cost per sample on a live system with many links,
// each way the collector can read them: one rtnetlink dump; the operstate
// files held open and read again; each file opened for one read.
//
// The links are 150 veth pairs in namespaces of the benchmark's own (user,
// network and mount, with a sysfs mounted for that network namespace), so
// nothing of the machine is touched. Where the system refuses such
// namespaces, or has no veth, the benchmark says so and reports nothing.

#include "benchfigures.h"
#include "threadcpu.h"
#include "collect/linux/filereader.h"
#include "collect/linux/heldfiles.h"
#include "collect/linux/linkstates.h"
#include "metrics/procparsers.h"

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int kPairs = 150;
constexpr int kRounds = 201;
// The measurement's own failure; unshare exits 1 where it is refused.
constexpr int kFailed = 2;

bool run(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return false;
    process.write(input);
    process.closeWriteChannel();
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// In the namespaces: the links made, then the three ways timed.
int measure()
{
    QByteArray batch;
    for (int i = 0; i < kPairs; ++i) {
        batch += QStringLiteral("link add a%1 type veth peer name b%1\n").arg(i).toLatin1();
        // A tenth of them down at one end, which takes the other's carrier.
        if (i % 10 != 0)
            batch += QStringLiteral("link set b%1 up\n").arg(i).toLatin1();
        batch += QStringLiteral("link set a%1 up\n").arg(i).toLatin1();
    }
    if (!run(QStringLiteral("mount"), {"-t", "sysfs", "sysfs", "/sys"}) ||
        !run(QStringLiteral("ip"), {"-batch", "-"}, batch)) {
        std::printf("bench_linkstates: no veth links in a namespace here; nothing measured\n");
        return 0;
    }

    collect::FileReader files;
    const QList<metrics::proc::NetDevCounters> links =
        metrics::proc::parseNetDev(files.readBytes(u"proc/net/dev"));
    collect::LinkStates dump;
    if (!dump.available()) {
        std::printf("bench_linkstates: no rtnetlink here; nothing measured\n");
        return 0;
    }
    collect::HeldFiles held(files, u"sys/class/net", links.size());
    QStringList paths;
    for (const metrics::proc::NetDevCounters& link : links)
        paths << link.name + QLatin1String("/operstate");

    // Each way must see the same links down.
    const auto downFromFiles = [&paths](collect::HeldFiles& from) {
        qsizetype down = 0;
        for (qsizetype i = 0; i < paths.size(); ++i)
            down += from.readBytes(i, paths.at(i)).trimmed() == "down";
        from.finish(paths.size());
        return down;
    };
    qsizetype downInDump = 0;
    std::vector<qint64> dumpNs, heldNs, openedNs;
    for (int round = 0; round < kRounds; ++round) {
        qint64 start = cpuNs();
        const std::optional<QHash<QString, bool>> states = dump.read();
        dumpNs.push_back(cpuNs() - start);
        if (!states) {
            std::fprintf(stderr, "bench_linkstates: the dump failed\n");
            return kFailed;
        }
        downInDump = std::count_if(links.cbegin(), links.cend(),
                                   [&states](const metrics::proc::NetDevCounters& link) {
                                       return states->value(link.name, false);
                                   });

        start = cpuNs();
        const qsizetype downHeld = downFromFiles(held);
        heldNs.push_back(cpuNs() - start);

        collect::HeldFiles opened(files, u"sys/class/net", 0);
        start = cpuNs();
        const qsizetype downOpened = downFromFiles(opened);
        openedNs.push_back(cpuNs() - start);
        if (downHeld != downInDump || downOpened != downInDump) {
            std::fprintf(stderr, "bench_linkstates: %lld, %lld and %lld links down\n",
                         qlonglong(downInDump), qlonglong(downHeld), qlonglong(downOpened));
            return kFailed;
        }
    }

    const double dumpUs = medianUs(dumpNs);
    const double heldUs = medianUs(heldNs);
    const double openedUs = medianUs(openedNs);
    BenchFigures figures(QStringLiteral("linkstates"));
    figures.add("links", double(links.size()), "count", {},
                QStringLiteral("%1 of them down").arg(downInDump));
    figures.add("dump_us", dumpUs, "us", {}, "one rtnetlink dump of the links, per sample");
    figures.add("held_files_us", heldUs, "us", {}, "every operstate file held open, read again");
    figures.add("opened_files_us", openedUs, "us", {}, "every operstate file opened for one read");
    figures.add("held_over_dump", heldUs / dumpUs, "x", {}, "the collector holds files below 1");
    figures.print();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QLatin1String("--inside")))
        return measure();
    // Again, as root of namespaces of its own.
    QProcess inside;
    inside.setProcessChannelMode(QProcess::ForwardedChannels);
    inside.start(QStringLiteral("unshare"), {"--user", "--map-root-user", "--net", "--mount",
                                             app.applicationFilePath(), "--inside"});
    if (!inside.waitForStarted(5000) || !inside.waitForFinished(120000) ||
        inside.exitStatus() != QProcess::NormalExit) {
        std::printf("bench_linkstates: no namespaces of its own here; nothing measured\n");
        return 0;
    }
    if (inside.exitCode() == kFailed)
        return 1;
    if (inside.exitCode() != 0)
        std::printf("bench_linkstates: no namespaces of its own here; nothing measured\n");
    return 0;
}

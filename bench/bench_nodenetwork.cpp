// What the network's node_exporter families cost a scrape: each source read
// over this machine's own files, and the devices' source over a made-up host
// of many veth links (their /proc/net/dev lines and eight attribute files
// each, plain files on tmpfs), which shows what a link costs beyond the
// kernel's own work. Thread CPU time, the median of many reads.
//
//   bench_nodenetwork
#include "benchfigures.h"
#include "threadcpu.h"

#include "collect/linux/filereader.h"
#include "collect/linux/node/networksources.h"
#include "metrics/node/networkdevices.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <vector>

namespace {

using collect::node::Place;
using collect::node::Source;

constexpr int kRounds = 400;
constexpr int kMadeUpLinks = 256;

double medianOf(Place& place, Source source)
{
    std::vector<qint64> times;
    times.reserve(kRounds);
    for (int round = 0; round < kRounds; ++round) {
        metrics::MetricFamilies out;
        const qint64 start = cpuNs();
        source(place, out);
        times.push_back(cpuNs() - start);
    }
    return medianUs(times);
}

bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
           file.write(text) == text.size();
}

// A host of veth links below root, as its files would show them.
bool makeLinks(const QString& root)
{
    QByteArray dev = "Inter-|   Receive |  Transmit\n face |bytes packets|bytes packets\n";
    for (int link = 0; link < kMadeUpLinks; ++link) {
        const QByteArray name = "veth" + QByteArray::number(link, 16);
        dev += name + ": 123456789 1234 0 0 0 0 0 0 987654321 4321 0 0 0 0 0 0\n";
        const QString dir = root + "/sys/class/net/" + QString::fromLatin1(name) + '/';
        const QByteArray texts[] = {
            "up\n",   "1\n", "1500\n", "10000\n", "aa:bb:cc:dd:ee:ff\n", "ff:ff:ff:ff:ff:ff\n",
            "full\n", "\n"};
        int file = 0;
        for (const char* attribute : metrics::node::kDeviceAttributeFiles)
            if (!writeFile(dir + QLatin1String(attribute), texts[file++]))
                return false;
    }
    return writeFile(root + "/proc/net/dev", dev);
}

} // namespace

int main()
{
    BenchFigures figures(QStringLiteral("bench_nodenetwork"));

    collect::FileReader files;
    Place live{files, QStringLiteral("proc/net"), QStringLiteral("proc/self/mountinfo"), {}, true,
               {}};
    const struct
    {
        const char* name;
        Source source;
    } sources[] = {
        {"devices", collect::node::readNetworkDevices},
        {"protocols", collect::node::readNetworkProtocols},
        {"sockets", collect::node::readSockets},
        {"softnet", collect::node::readSoftnet},
        {"conntrack", collect::node::readConntrack},
        {"arp", collect::node::readArp},
    };
    double all = 0;
    for (const auto& s : sources) {
        const double us = medianOf(live, s.source);
        all += us;
        figures.add(QStringLiteral("this machine: %1").arg(QLatin1String(s.name)), us,
                    QStringLiteral("us"));
    }
    metrics::MetricFamilies devices;
    collect::node::readNetworkDevices(live, devices);
    const metrics::MetricFamily* info = metrics::findFamily(devices, "network_info");
    const qsizetype links = info ? info->series.size() : 0;
    figures.add(QStringLiteral("this machine: all network sources"), all, QStringLiteral("us"),
                QString(), QStringLiteral("%1 devices").arg(links));

    // On /dev/shm where there is one: a kernel's files are never dirty pages.
    const QString shm = QStringLiteral("/dev/shm");
    QTemporaryDir root(QDir(shm).exists() ? shm + "/bench_nodenetwork-XXXXXX" : QString());
    if (!root.isValid() || !makeLinks(root.path())) {
        std::fprintf(stderr, "bench_nodenetwork: cannot make the made-up host\n");
        return 1;
    }
    collect::FileReader madeUp(root.path());
    Place host{madeUp, QStringLiteral("proc/net"), QStringLiteral("proc/self/mountinfo"), {}, true,
               {}};
    const double hostUs = medianOf(host, collect::node::readNetworkDevices);
    figures.add(QStringLiteral("%1 made-up veth links: devices").arg(kMadeUpLinks), hostUs,
                QStringLiteral("us"));
    figures.add(QStringLiteral("made-up host: per link"), hostUs / kMadeUpLinks,
                QStringLiteral("us"));
    figures.print();
    return 0;
}

#pragma once

#include "app/freedmemory.h"
#include "app/opendescriptors.h"
#include "app/options.h"
#include "app/processfigures.h"
#include "broadcast/accesspolicy.h"
#include "broadcast/websocketbroadcaster.h"
#include "collect/icollector.h"
#include "metrics/records.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

namespace app {

// Drives a run: describes the host once, opens the WebSocket port, then
// counts ticks. While a client streams or the console prints, every tick
// takes a sample, numbers it, and sends and prints it; while nobody does, a
// tick takes none, and a scrape of /metrics gets a sample taken for it. The
// latest sample is kept, so that a scrape while the ticks collect renders it
// without collecting.
class Vistrel : public QObject
{
    Q_OBJECT

public:
    // The options' token is taken into the access policy, which keeps only
    // its digest; the options kept for the run hold none.
    Vistrel(RunOptions options, std::unique_ptr<collect::ICollector> collector,
            QObject* parent = nullptr);
    ~Vistrel() override;

    // False when the WebSocket port could not be opened.
    bool start();

private slots:
    void tick();

private:
    // Whether a tick takes a sample: a client streams or the console prints.
    bool ticksCollect() const;
    // A tick's sample: numbered, sent and printed, with its timing line.
    void sampleTick();
    QByteArray renderMetrics();
    // The sample a scrape shows: the latest, or one taken for it.
    const std::optional<metrics::Sample>& sampleForScrape();
    // A collection outside the ticks, kept as the latest sample.
    void collectBetweenTicks();
    // The first client after nobody streamed: the next tick's rates are to
    // cover no more than one interval, and some time.
    void onClientArrived();

    RunOptions options;
    broadcast::AccessPolicy access;
    std::unique_ptr<collect::ICollector> collector;
    std::unique_ptr<broadcast::WebSocketBroadcaster> broadcaster;
    QString hostName;
    metrics::HostInfo hostInfo;
    // The last collection but the start's: a tick's, or one taken for a
    // scrape or a client's arrival.
    std::optional<metrics::Sample> latest;
    std::optional<double> latestCollectSeconds;
    bool latestFromTick = false;
    // What the latest sample's rates cover: a tick's the interval, another's
    // the time since the collection before it.
    double latestCoversSeconds = 0;
    // Since the collector last took a sample, whoever asked for it.
    QElapsedTimer sinceCollection;
    QTimer timer;
    quint64 seq = 0;
    FreedMemory freedMemory;
    OpenDescriptorCount openDescriptors{listOpenDescriptors};
};

} // namespace app

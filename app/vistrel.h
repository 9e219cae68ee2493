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

// Drives a run: describes the host once, opens the WebSocket port, then on
// every tick takes a sample, numbers it, and sends and prints it. The latest
// sample is kept, so that a scrape of /metrics renders it without collecting;
// a scrape before the first tick gets a sample taken for it.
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
    QByteArray renderMetrics();
    // The sample a scrape before the first tick shows.
    const std::optional<metrics::Sample>& earlySample();

    RunOptions options;
    broadcast::AccessPolicy access;
    std::unique_ptr<collect::ICollector> collector;
    std::unique_ptr<broadcast::WebSocketBroadcaster> broadcaster;
    QString hostName;
    metrics::HostInfo hostInfo;
    std::optional<metrics::Sample> latest;
    std::optional<double> latestCollectSeconds;
    // Taken for scrapes until the first tick, unnumbered and never sent.
    std::optional<metrics::Sample> early;
    std::optional<double> earlyCollectSeconds;
    // Since the collector last took a sample, whoever asked for it.
    QElapsedTimer sinceCollection;
    QTimer timer;
    quint64 seq = 0;
    FreedMemory freedMemory;
    OpenDescriptorCount openDescriptors{listOpenDescriptors};
};

} // namespace app

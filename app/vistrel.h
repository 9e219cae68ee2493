#pragma once

#include "app/freedmemory.h"
#include "app/opendescriptors.h"
#include "app/options.h"
#include "app/processfigures.h"
#include "broadcast/accesspolicy.h"
#include "broadcast/websocketbroadcaster.h"
#include "collect/icollector.h"
#include "metrics/records.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

namespace app {

// Drives a run: describes the host once, opens the WebSocket port, then on
// every tick takes a sample, numbers it, and sends and prints it. The latest
// sample is kept, so that a scrape of /metrics renders it without collecting.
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

    RunOptions options;
    broadcast::AccessPolicy access;
    std::unique_ptr<collect::ICollector> collector;
    std::unique_ptr<broadcast::WebSocketBroadcaster> broadcaster;
    QString hostName;
    metrics::HostInfo hostInfo;
    std::optional<metrics::Sample> latest;
    std::optional<double> latestCollectSeconds;
    QTimer timer;
    quint64 seq = 0;
    FreedMemory freedMemory;
    OpenDescriptorCount openDescriptors{listOpenDescriptors};
};

} // namespace app

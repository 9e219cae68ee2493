#pragma once

#include "collect/linux/filereader.h"
#include "collect/linux/hwmon.h"
#include "collect/linux/linuxhardware.h"
#include "metrics/records.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace collect {

// The slow hardware readings (LinuxHardware: fans, sensors, electrical
// inputs, batteries, supplies, energy counters) on a thread of their own, so
// that a driver that takes seconds to answer (an embedded controller, an
// NVMe admin command) never holds up a sample. The thread owns its reader
// and held files; a finished reading is handed over under the mutex, and a
// sample takes the last finished one. A read is started every
// LinuxHardware::kReadEverySec on the collector's clock, whatever the
// sample interval, and waited for a moment, so that a read that answers at
// once is in the sample that started it.
class HardwareWorker
{
public:
    explicit HardwareWorker(const QString& root);
    // Stops the thread and joins it after the read it is in. A read that
    // still has not returned after kStopWait (a file that hangs) is left to
    // end on its own: the thread keeps what it reads with until then.
    ~HardwareWorker();
    HardwareWorker(const HardwareWorker&) = delete;
    HardwareWorker& operator=(const HardwareWorker&) = delete;

    struct Reading
    {
        metrics::Sample sample;              // fans, temperatures, electrical, batteries, power
        QList<QByteArray> temperatureInputs; // one per sample.temperatures entry
        HwmonInventory chips;
        metrics::MetricFamilies families; // node_exporter's, of the same read
        bool familiesRead = false;        // whether that read was asked for them
        qsizetype filesWanted = 0;
        quint64 reads = 0; // finished so far
    };

    // Starts the first read, timed at nowSec.
    void start(double nowSec);
    // At a sample: starts a read when one is due and none runs, waits up to
    // the wait for it, and gives the last finished reading. Until the first
    // read has finished, waits for it up to kFirstReadWait after start(),
    // all calls together.
    void take(double nowSec, Reading& into);
    // How long a sample waits for the read it started.
    void setWait(std::chrono::milliseconds wait);
    // At a scrape, which shows node_exporter's families of the hardware:
    // reads keep reading them while scrapes come at least every
    // kFamiliesWantedSec. Where the last finished reading has none, starts
    // a read (unless one runs) and waits for it: as long as for the first
    // read when they are newly wanted, so that the first scrape has them as
    // well, else as long as a sample waits; gives the last finished reading.
    void takeForScrape(double nowSec, Reading& into);

    // Holds at most `files` of the hardware's files; returns how many it may
    // hold. Waits for the first read as take() does, to know what it needs;
    // while a read runs, the limit is taken at its end.
    qsizetype limitHeldFiles(qsizetype files);
    // What the last finished read needed.
    qsizetype filesWanted();
    // The chips the last finished read found, waiting for the first as above.
    HwmonInventory chips();

    static constexpr std::chrono::milliseconds kDefaultWait{20};
    static constexpr std::chrono::milliseconds kFirstReadWait{2000};
    // A read that runs longer is logged, once.
    static constexpr std::chrono::seconds kLongRead{2};
    static constexpr std::chrono::milliseconds kStopWait{1000};
    // Longer than any scrape interval in use (Prometheus' longest usual
    // one is a few minutes).
    static constexpr double kFamiliesWantedSec = 600.0;

private:
    // Shared by the worker and its thread, so that a thread left in a read
    // that hangs still has it when the read returns.
    struct State
    {
        explicit State(const QString& root) : files(root), hardware(files) {}

        // The thread's while it reads; touched by others only under the
        // mutex when no read runs.
        FileReader files;
        LinuxHardware hardware;

        std::mutex mutex;
        std::condition_variable wake; // a read asked for, or stopping
        std::condition_variable done; // a read finished
        bool stopping = false;
        bool requested = false;
        bool busy = false;
        double requestedAt = 0.0;
        std::optional<double> scrapedAt; // the latest scrape, on the collector's clock
        std::chrono::steady_clock::time_point startedAt;
        std::optional<qsizetype> pendingLimit;
        Reading finished;

        void startRead(double nowSec);
        bool waitForRead(std::unique_lock<std::mutex>& lock,
                         std::chrono::steady_clock::time_point until);
    };

    static void run(const std::shared_ptr<State>& state);
    // Until the first read has finished, or kFirstReadWait after start().
    void waitForFirstRead(std::unique_lock<std::mutex>& lock);

    std::shared_ptr<State> state;
    // The event loop's own, under the mutex all the same.
    bool loggedLongRead = false;
    ReadCadence cadence{LinuxHardware::kReadEverySec};
    std::chrono::milliseconds wait = kDefaultWait;
    std::chrono::steady_clock::time_point firstReadBy;
    std::thread thread;
};

} // namespace collect

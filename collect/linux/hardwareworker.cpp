#include "collect/linux/hardwareworker.h"

#include <QtDebug>

#include <algorithm>
#include <utility>

namespace collect {

HardwareWorker::HardwareWorker(const QString& root) : files(root), hardware(files)
{
    thread = std::thread([this] { run(); });
}

HardwareWorker::~HardwareWorker()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

void HardwareWorker::startRead(double nowSec)
{
    requested = true;
    requestedAt = nowSec;
    wake.notify_one();
}

void HardwareWorker::start(double nowSec)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (cadence.due(nowSec) && !busy && !requested)
        startRead(nowSec);
}

bool HardwareWorker::waitForRead(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds most)
{
    return done.wait_for(lock, most, [this] { return !requested && !busy; });
}

void HardwareWorker::take(double nowSec, Reading& into)
{
    std::unique_lock<std::mutex> lock(mutex);
    bool started = false;
    if (cadence.due(nowSec)) {
        if (!busy && !requested) {
            startRead(nowSec);
            started = true;
        }
    }
    if (busy && !loggedLongRead && std::chrono::steady_clock::now() - startedAt > kLongRead) {
        loggedLongRead = true;
        qWarning("hardware: a reading of the fans, sensors and batteries has run for over %d s; "
                 "samples carry the last finished one",
                 int(kLongRead.count()));
    }
    if (finished.reads == 0)
        waitForRead(lock, std::max(wait, kFirstReadWait));
    else if (started)
        waitForRead(lock, wait);
    into = finished;
}

void HardwareWorker::setWait(std::chrono::milliseconds most)
{
    std::lock_guard<std::mutex> lock(mutex);
    wait = most;
}

qsizetype HardwareWorker::limitHeldFiles(qsizetype held)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (finished.reads == 0)
        waitForRead(lock, kFirstReadWait);
    const qsizetype share = qMin(held, finished.filesWanted);
    if (busy || requested) {
        pendingLimit = share;
        return share;
    }
    return hardware.limitHeldFiles(share);
}

qsizetype HardwareWorker::filesWanted()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (finished.reads == 0)
        waitForRead(lock, kFirstReadWait);
    return finished.filesWanted;
}

void HardwareWorker::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || requested; });
        if (stopping)
            return;
        requested = false;
        busy = true;
        startedAt = std::chrono::steady_clock::now();
        const double at = requestedAt;
        const std::optional<qsizetype> limit = std::exchange(pendingLimit, std::nullopt);
        lock.unlock();

        if (limit)
            hardware.limitHeldFiles(*limit);
        hardware.read(at);
        Reading reading;
        reading.sample = hardware.lastReading();
        reading.temperatureInputs = hardware.temperatureInputs();
        reading.chips = hardware.inventory();
        reading.filesWanted = hardware.filesWanted();

        lock.lock();
        reading.reads = finished.reads + 1;
        finished = std::move(reading);
        busy = false;
        done.notify_all();
    }
}

} // namespace collect

/*
 * Runs the hardware reads on one thread and passes results back through a shared State. A caller
 * sets requested and signals wake; the thread turns that into busy, reads with the mutex released,
 * stores finished and signals done. Callers wait on done for a bounded time and then copy
 * finished, whether or not it is new. While busy is set, the hardware object belongs to the thread
 * alone.
 */
#include "collect/linux/hardwareworker.h"

#include <QtDebug>

#include <algorithm>
#include <utility>

namespace collect {

HardwareWorker::HardwareWorker(const QString& root) : state(std::make_shared<State>(root))
{
    thread = std::thread(run, state);
}

HardwareWorker::~HardwareWorker()
{
    std::unique_lock<std::mutex> lock(state->mutex);
    state->stopping = true;
    state->wake.notify_all();
    // A request not yet picked up does not count here: run() looks at stopping first and drops it.
    const bool stopped = state->done.wait_for(lock, kStopWait, [this] { return !state->busy; });
    // Released before the join, since the thread needs the mutex to come out of its wait and see
    // stopping.
    lock.unlock();
    if (stopped) {
        thread.join();
    } else {
        qWarning("hardware: a reading has not returned; it is left to end on its own");
        thread.detach();
    }
}

void HardwareWorker::State::startRead(double nowSec)
{
    requested = true;
    requestedAt = nowSec;
    wake.notify_one();
}

bool HardwareWorker::State::waitForRead(std::unique_lock<std::mutex>& lock,
                                        std::chrono::steady_clock::time_point until)
{
    // Both flags must be clear: right after startRead() busy is still false, and testing it alone
    // would return before the read had begun.
    return done.wait_until(lock, until, [this] { return !requested && !busy; });
}

void HardwareWorker::start(double nowSec)
{
    std::lock_guard<std::mutex> lock(state->mutex);
    firstReadBy = std::chrono::steady_clock::now() + kFirstReadWait;
    if (cadence.due(nowSec) && !state->busy && !state->requested)
        state->startRead(nowSec);
}

void HardwareWorker::waitForFirstRead(std::unique_lock<std::mutex>& lock)
{
    // Once the deadline has passed, the wait returns at once, so a first read that hangs does not
    // hold up later calls.
    if (state->finished.reads == 0)
        state->waitForRead(lock, firstReadBy);
}

void HardwareWorker::take(double nowSec, Reading& into)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    bool started = false;
    if (cadence.due(nowSec) && !state->busy && !state->requested) {
        state->startRead(nowSec);
        started = true;
    }
    if (state->busy && !loggedLongRead &&
        std::chrono::steady_clock::now() - state->startedAt > kLongRead) {
        loggedLongRead = true;
        qWarning("hardware: a reading of the fans, sensors and batteries has run for over %d s; "
                 "samples carry the last finished one",
                 int(kLongRead.count()));
    }
    // A read left over from an earlier sample is not waited for again, or a slow driver would
    // delay each sample by the full wait.
    if (started)
        state->waitForRead(lock, std::chrono::steady_clock::now() + wait);
    waitForFirstRead(lock);
    into = state->finished;
}

void HardwareWorker::takeForScrape(double nowSec, Reading& into)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    // Worked out before scrapedAt is overwritten. After a scrape at 100, one at 700 is still in
    // time (600 s), one at 701 counts as newly wanted.
    const bool newlyWanted = !state->scrapedAt || nowSec - *state->scrapedAt > kFamiliesWantedSec;
    // Must be set before startRead(): run() compares it with the request's time to decide whether
    // the families are read.
    state->scrapedAt = nowSec;
    waitForFirstRead(lock);
    if (!state->finished.familiesRead) {
        if (!state->busy && !state->requested)
            state->startRead(nowSec);
        // As long as for a first read when they are newly wanted; after that
        // (a read that hangs) no longer than a sample waits.
        const std::chrono::milliseconds most = newlyWanted ? std::max(wait, kFirstReadWait) : wait;
        state->waitForRead(lock, std::chrono::steady_clock::now() + most);
    }
    into = state->finished;
}

void HardwareWorker::setWait(std::chrono::milliseconds most)
{
    std::lock_guard<std::mutex> lock(state->mutex);
    wait = most;
}

qsizetype HardwareWorker::limitHeldFiles(qsizetype held)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    waitForFirstRead(lock);
    // No more than the last read needed: 100 offered with 30 wanted takes 30. It is 0 while no
    // read has finished.
    const qsizetype share = qMin(held, state->finished.filesWanted);
    if (state->busy || state->requested) {
        // Left for run() to apply after its read; a second limit given before then replaces this
        // one.
        state->pendingLimit = share;
        return share;
    }
    return state->hardware.limitHeldFiles(share);
}

qsizetype HardwareWorker::filesWanted()
{
    std::unique_lock<std::mutex> lock(state->mutex);
    waitForFirstRead(lock);
    return state->finished.filesWanted;
}

HwmonInventory HardwareWorker::chips()
{
    std::unique_lock<std::mutex> lock(state->mutex);
    waitForFirstRead(lock);
    return state->finished.chips;
}

void HardwareWorker::run(const std::shared_ptr<State>& state)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&state] { return state->stopping || state->requested; });
        if (state->stopping)
            return;
        state->requested = false;
        state->busy = true;
        state->startedAt = std::chrono::steady_clock::now();
        const double at = state->requestedAt;
        const bool familiesWanted =
            state->scrapedAt && at - *state->scrapedAt <= kFamiliesWantedSec;
        // The read may take seconds, so it runs unlocked and fills a local Reading that no other
        // thread sees.
        lock.unlock();

        LinuxHardware& hardware = state->hardware;
        hardware.setFamiliesWanted(familiesWanted);
        hardware.read(at);
        Reading reading;
        reading.sample = hardware.lastReading();
        reading.temperatureInputs = hardware.temperatureInputs();
        reading.chips = hardware.inventory();
        reading.families = hardware.families();
        reading.familiesRead = familiesWanted;
        reading.filesWanted = hardware.filesWanted();

        lock.lock();
        // A limit given while it read: the files beyond it close now.
        if (const std::optional<qsizetype> limit = std::exchange(state->pendingLimit, std::nullopt))
            hardware.limitHeldFiles(*limit);
        reading.reads = state->finished.reads + 1;
        state->finished = std::move(reading);
        // Cleared under the same lock that stored finished, so a waiter that sees busy false finds
        // the new result.
        state->busy = false;
        state->done.notify_all();
    }
}

} // namespace collect

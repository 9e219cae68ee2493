#pragma once

#include <QObject>
#include <QtGlobal>

class QSocketNotifier;

namespace broadcast {

// Told when a watched descriptor can be read or written.
class ReadyWatcher
{
public:
    virtual void ready(bool readable, bool writable) = 0;

protected:
    ~ReadyWatcher() = default;
};

// Many descriptors behind one: the kernel's readiness queue (epoll on
// Linux, kqueue on macOS and the BSDs) holds every connection, and the
// event loop watches only the queue. A Qt socket notifier per connection
// would have the event loop poll, and look up, every idle connection on
// each turn, so every event cost more the more connections were open.
//
// Level-triggered: what is not read or written on one turn is reported
// again on the next, so a watcher may stop early to let others have a turn.
class ReadinessSet : public QObject
{
public:
    // One descriptor's place in the set, kept by its watcher.
    struct Watch
    {
        qintptr descriptor = -1;
        ReadyWatcher* watcher = nullptr;
        bool read = false;
        bool write = false;
        bool registered = false;
    };

    explicit ReadinessSet(QObject* parent = nullptr);
    ~ReadinessSet() override;
    ReadinessSet(const ReadinessSet&) = delete;
    ReadinessSet& operator=(const ReadinessSet&) = delete;

    // False when the system gave no queue; nothing is then reported.
    bool isValid() const { return queue >= 0; }

    // Watches for what is asked of `watch`, and only that; a descriptor
    // asked for nothing leaves the queue, since a connection that hung up
    // would be reported on every turn otherwise. False when the system
    // refuses.
    bool update(Watch& watch, bool read, bool write);

    // Before its descriptor is closed or its watcher goes. Reports of it
    // still due on this turn are dropped.
    void remove(Watch& watch);

private:
    struct Event
    {
        ReadyWatcher* watcher;
        bool readable;
        bool writable;
    };
    static constexpr int kEventsPerTurn = 256;

    void dispatch();

    // The platform's part: the queue itself, changes to it, and one wait
    // that does not block.
    static int openQueue();
    bool change(const Watch& watch, bool read, bool write);
    int takeReady(Event* events, int capacity);

    int queue = -1;
    QSocketNotifier* notifier = nullptr;
    Event* dispatching = nullptr; // the reports of this turn, while they are handed out
    int dispatchCount = 0;
};

} // namespace broadcast

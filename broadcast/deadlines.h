#pragma once

#include <QObject>
#include <QTimer>
#include <QtGlobal>

#include <map>

namespace broadcast {

// Told when its time is up.
class Expiring
{
public:
    virtual void expired() = 0;

protected:
    ~Expiring() = default;
};

// The time limits of many connections on one timer, in the order they run
// out: setting or clearing one costs a step in an ordered map, where a Qt
// timer each would cost a walk along every other timer of the thread.
class Deadlines : public QObject
{
public:
    // One limit, kept by the one it belongs to.
    class Ticket
    {
    public:
        explicit Ticket(Expiring* owner) : owner(owner) {}
        bool isSet() const { return set; }

    private:
        friend class Deadlines;
        Expiring* owner;
        std::multimap<qint64, Ticket*>::iterator at;
        bool set = false;
    };

    explicit Deadlines(QObject* parent = nullptr);

    // `ticket`'s owner is told in `ms` from now, unless set again or
    // cleared before.
    void set(Ticket& ticket, int ms);
    void clear(Ticket& ticket);

private:
    void fire();
    void arm();
    static qint64 nowMs();

    std::multimap<qint64, Ticket*> due;
    QTimer timer;
    qint64 armedFor = 0; // the time the timer fires at, while it is active
};

} // namespace broadcast

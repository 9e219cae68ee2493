#include "broadcast/deadlines.h"

#include <chrono>
#include <limits>

namespace broadcast {

Deadlines::Deadlines(QObject* parent) : QObject(parent)
{
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &Deadlines::fire);
}

qint64 Deadlines::nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Deadlines::set(Ticket& ticket, int ms)
{
    clear(ticket);
    // Most limits are set for the same span from now, so they go at the end.
    ticket.at = due.emplace_hint(due.end(), nowMs() + ms, &ticket);
    ticket.set = true;
    arm();
}

void Deadlines::clear(Ticket& ticket)
{
    if (!ticket.set)
        return;
    // The timer stays as it is: firing early only finds nothing due.
    due.erase(ticket.at);
    ticket.set = false;
}

void Deadlines::fire()
{
    const qint64 now = nowMs();
    // An owner told may set or clear limits, its own or others': take the
    // first again each time.
    while (!due.empty() && due.begin()->first <= now) {
        Ticket* ticket = due.begin()->second;
        due.erase(due.begin());
        ticket->set = false;
        ticket->owner->expired();
    }
    arm();
}

void Deadlines::arm()
{
    if (due.empty()) {
        timer.stop();
        return;
    }
    const qint64 first = due.begin()->first;
    if (timer.isActive() && armedFor <= first)
        return;
    armedFor = first;
    timer.start(int(qBound(qint64(0), first - nowMs(), qint64(std::numeric_limits<int>::max()))));
}

} // namespace broadcast

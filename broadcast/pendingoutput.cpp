/*
 * Queues what a send left over and drops it from the front as the system takes it. `bytes` is the
 * size of all kept frames less `offset`, and the budget is moved by the same amount whenever it
 * changes.
 */
#include "broadcast/pendingoutput.h"

#include "broadcast/outputbudget.h"

namespace broadcast {

void PendingOutput::append(const QByteArray& frame, qsizetype from)
{
    const qsizetype kept = frame.size() - from;
    if (kept <= 0)
        return;
    if (frames.isEmpty()) {
        // Shared, not copied: the offset skips what the system took.
        frames.append(frame);
        offset = from;
    } else {
        // `offset` applies to the first frame alone, so a later one starting partway is cut to its
        // rest.
        frames.append(from == 0 ? frame : frame.mid(from));
    }
    bytes += kept;
    if (budget)
        budget->change(kept);
}

void PendingOutput::consume(qint64 taken)
{
    taken = qMin(taken, bytes);
    if (taken <= 0)
        return;
    bytes -= taken;
    if (budget)
        budget->change(-taken);
    qint64 left = taken;
    while (left > 0) {
        // With 10 bytes left of the first frame, taking 15 removes it and moves 5 into the next.
        const qsizetype rest = frames.first().size() - offset;
        if (left < rest) {
            offset += left;
            return;
        }
        left -= rest;
        frames.removeFirst();
        offset = 0;
    }
    if (frames.isEmpty())
        frames = QList<QByteArray>();
}

void PendingOutput::clear()
{
    if (budget)
        budget->change(-bytes);
    bytes = 0;
    offset = 0;
    frames = QList<QByteArray>();
}

} // namespace broadcast

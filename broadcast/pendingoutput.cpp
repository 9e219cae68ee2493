/*
 * Queues one connection's unsent bytes as a list of shared frames and an offset into the first.
 * Bytes join at the back, leave from the front as the system takes them, or go from the back as
 * whole frames, and the budget hears of the same change as `bytes`.
 */
#include "broadcast/pendingoutput.h"

#include "broadcast/outputbudget.h"

namespace broadcast {

void PendingOutput::append(const QByteArray& frame, qsizetype from, Kind kind)
{
    const qsizetype rest = frame.size() - from;
    if (rest <= 0)
        return;
    if (frames.isEmpty()) {
        // Shared, not copied: the offset skips what the system took.
        frames.append(frame);
        offset = from;
    } else {
        // The offset serves the first frame only, so a later one that starts partway is cut to a
        // copy of its rest.
        frames.append(from == 0 ? frame : frame.mid(from));
    }
    // Counts from the front, so droppable frames queued before this one must now be sent too.
    if (kind == Kind::Kept)
        kept = frames.size();
    bytes += rest;
    if (budget)
        budget->change(rest);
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
        const qsizetype rest = frames.first().size() - offset;
        // With frames of 10 and 20 bytes and offset 4, taking 9 uses up the 6 left of the first
        // and sets the offset to 3 in the second.
        if (left < rest) {
            offset += left;
            return;
        }
        left -= rest;
        frames.removeFirst();
        offset = 0;
        kept = qMax<qsizetype>(0, kept - 1);
    }
    if (frames.isEmpty())
        frames = QList<QByteArray>();
}

int PendingOutput::dropNewest(qint64 wanted)
{
    int dropped = 0;
    qint64 freed = 0;
    while (freed < wanted && frames.size() > qMax<qsizetype>(kept, 1)) {
        freed += frames.last().size();
        frames.removeLast();
        ++dropped;
    }
    bytes -= freed;
    if (budget)
        budget->change(-freed);
    return dropped;
}

void PendingOutput::clear()
{
    if (budget)
        budget->change(-bytes);
    bytes = 0;
    offset = 0;
    kept = 0;
    frames = QList<QByteArray>();
}

} // namespace broadcast

#pragma once

#include <QByteArray>
#include <QList>

namespace broadcast {

class OutputBudget;

// The bytes of one connection that the system has not taken yet: whole
// frames, shared with every other connection that keeps the same ones
// (a frame is framed once for all), and how far into the first one the
// system has got. Every change is told to the budget, if any.
class PendingOutput
{
public:
    explicit PendingOutput(OutputBudget* budget = nullptr) : budget(budget) {}
    ~PendingOutput() { clear(); }
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    qint64 size() const { return bytes; }
    bool isEmpty() const { return bytes == 0; }

    // Keeps `frame` from byte `from` on, after what is kept already. A
    // droppable frame may be let go of unsent while nothing kept after it
    // must stay.
    enum class Kind
    {
        Kept,
        Droppable
    };
    void append(const QByteArray& frame, qsizetype from = 0, Kind kind = Kind::Kept);

    // The first unsent bytes in one piece: the rest of the first frame.
    const char* front() const { return frames.first().constData() + offset; }
    qsizetype frontSize() const { return frames.first().size() - offset; }

    // The system took this many bytes from the front.
    void consume(qint64 taken);
    // Lets go of whole droppable frames, newest first, never the first one
    // (the system may have part of it), until at least `wanted` bytes are
    // gone or none is left to drop. Returns how many frames went.
    int dropNewest(qint64 wanted);
    // Lets everything go, and gives the memory back.
    void clear();

private:
    OutputBudget* budget;
    QList<QByteArray> frames;
    qsizetype offset = 0;
    qint64 bytes = 0;
    // How many frames at the front must all be sent.
    qsizetype kept = 0;
};

} // namespace broadcast

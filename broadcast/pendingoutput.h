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

    // Keeps `frame` from byte `from` on, after what is kept already.
    void append(const QByteArray& frame, qsizetype from = 0);

    // The first unsent bytes in one piece: the rest of the first frame.
    const char* front() const { return frames.first().constData() + offset; }
    qsizetype frontSize() const { return frames.first().size() - offset; }

    // The system took this many bytes from the front.
    void consume(qint64 taken);
    // Lets everything go, and gives the memory back.
    void clear();

private:
    OutputBudget* budget;
    QList<QByteArray> frames;
    qsizetype offset = 0;
    qint64 bytes = 0;
};

} // namespace broadcast

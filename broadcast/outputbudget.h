#pragma once

#include <QtGlobal>

namespace broadcast {

// The unsent output of all connections together, held against one limit,
// so that a crowd of clients that never read cannot make the agent hold
// a mebibyte each. Used on the connections' thread only.
class OutputBudget
{
public:
    static constexpr qint64 kDefaultLimitBytes = 64 * 1024 * 1024;

    explicit OutputBudget(qint64 limitBytes = kDefaultLimitBytes) : limitBytes(limitBytes) {}

    qint64 limit() const { return limitBytes; }
    void setLimit(qint64 bytes) { limitBytes = bytes; }
    qint64 used() const { return usedBytes; }
    // What may still be added before the limit; negative when it is passed.
    qint64 room() const { return limitBytes - usedBytes; }

    // Output kept (positive) or handed to the system or dropped (negative).
    void change(qint64 bytes) { usedBytes += bytes; }

private:
    qint64 limitBytes;
    qint64 usedBytes = 0;
};

} // namespace broadcast

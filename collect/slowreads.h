#pragma once

#include <optional>

namespace collect {

// When a slowly moving reading is read again: every few seconds, at once
// when the collector's clock went back, and at the next sample after the
// first read, which had nothing to take rates from.
class SlowReads
{
public:
    // How often, in seconds, unless told.
    static constexpr double kEverySec = 5.0;

    explicit SlowReads(double everySec = kEverySec) : everySec(everySec) {}

    bool due(double nowSec) const
    {
        return !readAt || nowSec - *readAt >= everySec || nowSec < *readAt;
    }
    // Called after a read; `first` when it had no earlier one to compare with.
    void done(double nowSec, bool first) { readAt = first ? std::nullopt : std::optional(nowSec); }

    // Calls read() when due; `first` when it has no earlier read to compare with.
    template <typename Read> void readWhenDue(double nowSec, bool first, Read&& read)
    {
        if (due(nowSec)) {
            read();
            done(nowSec, first);
        }
    }

private:
    double everySec;
    std::optional<double> readAt;
};

} // namespace collect

/*
 * Asks the running kernel through uname(2) and adjtimex(2) and copies the answers into the types
 * of metrics::node. A failed call gives no value, and the readers then leave its families out.
 */
#include "collect/linux/node/kernelcalls.h"

#include <sys/timex.h>
#include <sys/utsname.h>

namespace collect::node {

// The metrics code has its own copies of these two constants; a copy that differs from the
// system's header stops the build.
static_assert(metrics::node::kTimeError == TIME_ERROR);
static_assert(metrics::node::kStatusNano == STA_NANO);

std::optional<metrics::node::SystemNames> systemNames()
{
    utsname names{};
    if (::uname(&names) != 0)
        return std::nullopt;
    const auto text = [](const char* field) { return std::optional(QString::fromUtf8(field)); };
    // Filled by position, and all six have the same type: a swapped pair would still compile and
    // show under the wrong name.
    return metrics::node::SystemNames{text(names.sysname),  text(names.release),
                                      text(names.version),  text(names.machine),
                                      text(names.nodename), text(names.domainname)};
}

std::optional<metrics::node::ClockDiscipline> clockDiscipline()
{
    timex clock{};
    clock.modes = 0; // read only: any user may ask
    const int state = ::adjtimex(&clock);
    // A return of zero or more is the clock's state, and TIME_ERROR (clock not synchronized) is
    // one of them, so only a negative value is a failure.
    if (state < 0)
        return std::nullopt;
    metrics::node::ClockDiscipline d;
    d.state = state;
    // Copied in the kernel's own units. The offset is in nanoseconds or microseconds depending on
    // STA_NANO in status, so the two belong together.
    d.offset = clock.offset;
    d.frequency = clock.freq;
    d.maxError = clock.maxerror;
    d.estError = clock.esterror;
    d.status = clock.status;
    d.constant = clock.constant;
    d.tick = clock.tick;
    d.ppsFrequency = clock.ppsfreq;
    d.jitter = clock.jitter;
    d.shift = clock.shift;
    d.stability = clock.stabil;
    d.jitterCount = clock.jitcnt;
    d.calibrationCount = clock.calcnt;
    d.errorCount = clock.errcnt;
    d.stabilityCount = clock.stbcnt;
    d.tai = clock.tai;
    return d;
}

} // namespace collect::node

/*
 * Writes one clock reading as a fixed set of families, each with a single value. Nothing is left
 * out: a field still at its default is written like any other. The work lies in the units, as the
 * status bits decide the scale of offset and jitter, while the other times are in microseconds and
 * the frequencies are scaled fractions.
 */
#include "metrics/node/timex.h"

namespace metrics::node {

void addTimexFamilies(const ClockDiscipline& clock, MetricFamilies& out)
{
    // Offsets in microseconds, or nanoseconds; frequencies in parts per
    // million with 16 bits of fraction.
    const double offsetUnit = (clock.status & kStatusNano) ? 1e9 : 1e6;
    // One part per million is 65536 in the kernel's figure, so this divisor gives a plain ratio:
    // 655360 is 10 ppm, or 0.00001.
    constexpr double kScaledPpm = 65536.0 * 1e6;
    const auto gauge = [&out](const char* stem, const char* help, double value) {
        addFamily(out, stem, help).add(value);
    };
    const auto counter = [&out](const char* stem, const char* help, double value) {
        addFamily(out, stem, help, MetricType::Counter).add(value);
    };
    gauge("timex_offset_seconds", "Time offset in between local system and reference clock.",
          double(clock.offset) / offsetUnit);
    // A ratio around 1, where 0 means no adjustment: -3276800 is -50 ppm and gives 0.99995.
    gauge("timex_frequency_adjustment_ratio", "Local clock frequency adjustment.",
          1 + double(clock.frequency) / kScaledPpm);
    // The two error figures stay in microseconds even with kStatusNano set, so they must not use
    // offsetUnit.
    gauge("timex_maxerror_seconds", "Maximum error in seconds.", double(clock.maxError) / 1e6);
    gauge("timex_estimated_error_seconds", "Estimated error in seconds.",
          double(clock.estError) / 1e6);
    gauge("timex_status", "Value of the status array bits.", clock.status);
    // Every state but kTimeError counts as synchronized, the leap second states included.
    gauge("timex_sync_status", "Is clock synchronized to a reliable server (1 = yes, 0 = no).",
          clock.state == kTimeError ? 0 : 1);
    gauge("timex_loop_time_constant", "Phase-locked loop time constant.", double(clock.constant));
    gauge("timex_tick_seconds", "Seconds between clock ticks.", double(clock.tick) / 1e6);
    gauge("timex_pps_frequency_hertz", "Pulse per second frequency.",
          double(clock.ppsFrequency) / kScaledPpm);
    // Jitter switches units together with the offset: 1500 is 0.0015 s, or 0.0000015 s with
    // kStatusNano.
    gauge("timex_pps_jitter_seconds", "Pulse per second jitter.",
          double(clock.jitter) / offsetUnit);
    // The kernel's log2 of the interval, as node_exporter shows it.
    gauge("timex_pps_shift_seconds", "Pulse per second interval duration.", clock.shift);
    gauge("timex_pps_stability_hertz",
          "Pulse per second stability, average of recent frequency changes.",
          double(clock.stability) / kScaledPpm);
    counter("timex_pps_jitter_total", "Pulse per second count of jitter limit exceeded events.",
            double(clock.jitterCount));
    counter("timex_pps_calibration_total", "Pulse per second count of calibration intervals.",
            double(clock.calibrationCount));
    counter("timex_pps_error_total", "Pulse per second count of calibration errors.",
            double(clock.errorCount));
    counter("timex_pps_stability_exceeded_total",
            "Pulse per second count of stability limit exceeded events.",
            double(clock.stabilityCount));
    gauge("timex_tai_offset_seconds", "International Atomic Time (TAI) offset.", clock.tai);
}

} // namespace metrics::node

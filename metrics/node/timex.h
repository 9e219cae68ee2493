#pragma once

#include "metrics/metricfamily.h"

#include <QtGlobal>

// node_exporter's timex families: the kernel's clock discipline as
// adjtimex(2) reports it when asked to change nothing.
namespace metrics::node {

// adjtimex's fields as the kernel gives them, in its units.
struct ClockDiscipline
{
    int state = 0;           // the call's result: TIME_OK ... TIME_ERROR
    qint64 offset = 0;       // microseconds, nanoseconds with kStatusNano
    qint64 frequency = 0;    // parts per million, 16 bits of fraction
    qint64 maxError = 0;     // microseconds
    qint64 estError = 0;     // microseconds
    int status = 0;          // STA_* bits
    qint64 constant = 0;     // the loop's time constant
    qint64 tick = 0;         // microseconds between clock ticks
    qint64 ppsFrequency = 0; // as frequency
    qint64 jitter = 0;       // as offset
    int shift = 0;           // log2 of the PPS interval in seconds
    qint64 stability = 0;    // as frequency
    qint64 jitterCount = 0, calibrationCount = 0, errorCount = 0, stabilityCount = 0;
    int tai = 0; // seconds
};

// The kernel's values, the same on every architecture.
inline constexpr int kTimeError = 5;       // TIME_ERROR: the clock is not synchronized
inline constexpr int kStatusNano = 0x2000; // STA_NANO: offsets in nanoseconds

void addTimexFamilies(const ClockDiscipline& clock, MetricFamilies& out);

} // namespace metrics::node

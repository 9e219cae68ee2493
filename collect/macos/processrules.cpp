/*
 * Pure conversions of raw process and time base figures, which make no system calls and keep no
 * state.
 */
#include "collect/macos/processrules.h"

#include "metrics/visiblenames.h"

#include <QByteArrayView>

#include <cstring>

namespace collect::mac {

namespace {

// A view into the caller's field, not a copy: it must not outlive the field. Without a NUL the
// whole field is the text.
QByteArrayView fieldText(const char* field, std::size_t size)
{
    const void* end = std::memchr(field, '\0', size);
    return QByteArrayView(field, end ? static_cast<const char*>(end) - field : qsizetype(size));
}

} // namespace

double machUnitsPerSecond(quint32 numer, quint32 denom)
{
    if (numer == 0 || denom == 0)
        return 0.0;
    // A time base of 125/3 gives 1e9 * 3 / 125 = 24,000,000 units a second.
    return 1e9 * double(denom) / double(numer);
}

QString processName(const char* name, std::size_t nameSize, const char* comm, std::size_t commSize)
{
    const QByteArrayView own = fieldText(name, nameSize);
    return metrics::visibleName(own.isEmpty() ? fieldText(comm, commSize) : own);
}

quint64 startedMicroseconds(quint64 seconds, quint64 microseconds)
{
    return seconds * 1000000u + microseconds;
}

} // namespace collect::mac

#pragma once

#include <QtGlobal>

#include <cstring>

namespace collect {

// A fixed-size field of a message the system hands over as bytes, in the
// host's byte order, read wherever it lies (a field need not be aligned in
// the buffer). The caller keeps offset + sizeof(T) within the message.
template <typename T> T fieldAt(const char* message, qsizetype offset)
{
    T value;
    std::memcpy(&value, message + offset, sizeof value);
    return value;
}

} // namespace collect

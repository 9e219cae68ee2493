#pragma once

#include <QtGlobal>

namespace bighost {

// A fixed spread of numbers: the same arguments give the same value.
inline quint64 spread(quint64 a, quint64 b)
{
    quint64 x = a * 0x9E3779B97F4A7C15ULL + b * 0xC2B2AE3D27D4EB4FULL + 0x165667B19E3779F9ULL;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 32;
    return x;
}

} // namespace bighost

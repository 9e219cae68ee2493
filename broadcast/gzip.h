#pragma once

#include <QByteArray>

#include <optional>

// Content coding of answers, over zlib.
namespace broadcast {

// It runs on the connections' thread for every scrape: on the agent's
// exposition, level 1 takes about 60% of level 6's time for output an
// eighth larger, a fifth of the plain text.
constexpr int kGzipLevel = 1;

// `data` as one gzip member (RFC 1952) compressed at `level` (1 to 9);
// empty when zlib refuses (out of memory, or more than it takes at once).
std::optional<QByteArray> gzipped(const QByteArray& data, int level = kGzipLevel);

} // namespace broadcast

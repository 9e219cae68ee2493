#pragma once

#include <QByteArray>

#include <optional>

// Content coding of answers, over zlib.
namespace broadcast {

// Fast enough to run on the connections' thread for every scrape, and
// within a few percent of the smallest output on text like an exposition.
constexpr int kGzipLevel = 1;

// `data` as one gzip member (RFC 1952) compressed at `level` (1 to 9);
// empty when zlib refuses (out of memory, or more than it takes at once).
std::optional<QByteArray> gzipped(const QByteArray& data, int level = kGzipLevel);

} // namespace broadcast

#include "broadcast/gzip.h"

#include <zlib.h>

#include <limits>

namespace broadcast {

namespace {

// zlib's window bits with 16 added: a gzip header and trailer around the
// deflate stream.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemLevel = 8;

} // namespace

std::optional<QByteArray> gzipped(const QByteArray& data, int level)
{
    if (quint64(data.size()) > std::numeric_limits<uInt>::max() / 2)
        return std::nullopt;
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return std::nullopt;
    // The bound holds the whole output, so one call finishes it.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const uLong written = stream.total_out;
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        return std::nullopt;
    out.truncate(qsizetype(written));
    return out;
}

} // namespace broadcast

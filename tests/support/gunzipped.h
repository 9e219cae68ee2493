#pragma once

#include <QByteArray>

#include <zlib.h>

#include <optional>

// A gzip body as a client reads it, with zlib's inflate: what the server's
// deflate made is checked by the other side of the library.
inline std::optional<QByteArray> gunzipped(const QByteArray& coded)
{
    z_stream stream{};
    // 16 added to the window bits: a gzip header and trailer, and nothing else.
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.constData()));
    stream.avail_in = uInt(coded.size());
    QByteArray plain;
    int result = Z_OK;
    char buffer[16384];
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        plain.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
    }
    // The member ends exactly where the body does.
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!whole)
        return std::nullopt;
    return plain;
}

#pragma once

#include <QByteArray>

// What a WebSocket client sends, for tests that play one on a bare socket.

// A complete opening request, with the key of RFC 6455's example.
inline const QByteArray kUpgradeRequest =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// The opening request of a Chromium page on a host whose other web
// applications left `cookieBytes` of cookies: the browser sends them all,
// whatever the port. The key is the one of kUpgradeRequest.
inline QByteArray chromiumRequest(qsizetype cookieBytes)
{
    QByteArray cookies;
    for (int i = 0; cookies.size() < cookieBytes; ++i)
        cookies += "_app" + QByteArray::number(i) +
                   "_session=" + QByteArray::number(quint64(i) * 2654435761u + 97, 16).repeated(4) +
                   "; ";
    cookies.truncate(cookieBytes);
    if (cookies.endsWith(' ') || cookies.endsWith(';'))
        cookies.back() = 'x';
    return "GET / HTTP/1.1\r\n"
           "Host: 127.0.0.1:50557\r\n"
           "Connection: Upgrade\r\n"
           "Pragma: no-cache\r\n"
           "Cache-Control: no-cache\r\n"
           "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/120.0.0.0 Safari/537.36\r\n"
           "Upgrade: websocket\r\n"
           "Origin: http://127.0.0.1:50557\r\n"
           "Sec-WebSocket-Version: 13\r\n"
           "Accept-Encoding: gzip, deflate, br\r\n"
           "Accept-Language: en-US,en;q=0.9\r\n"
           "Cookie: " +
           cookies +
           "\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n"
           "\r\n";
}

inline const QByteArray kMaskKey = QByteArray::fromHex("37fa213d");

// A frame as a client sends it, masked with `key`; an empty key sends it
// unmasked, which no client may do.
inline QByteArray clientFrame(quint8 firstByte, const QByteArray& payload,
                              const QByteArray& key = kMaskKey)
{
    const quint8 maskBit = key.isEmpty() ? 0x00 : 0x80;
    const quint64 length = quint64(payload.size());
    QByteArray bytes(1, char(firstByte));
    if (length < 126) {
        bytes.append(char(maskBit | length));
    } else if (length <= 0xffff) {
        bytes.append(char(maskBit | 126));
        bytes.append(char(length >> 8));
        bytes.append(char(length & 0xff));
    } else {
        bytes.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.append(char((length >> shift) & 0xff));
    }
    bytes.append(key);
    for (qsizetype i = 0; i < payload.size(); ++i)
        bytes.append(key.isEmpty() ? payload.at(i) : char(payload.at(i) ^ key.at(i % 4)));
    return bytes;
}

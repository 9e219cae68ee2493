#include "rawclient.h"

#include <QDeadlineTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Splits the milliseconds as timeval wants them: 3500 becomes 3 s and 500000 us. A timeout of 0
// would mean waiting without limit.
void setTimeout(int fd, int option, int timeoutMs)
{
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

} // namespace

RawClient::RawClient(quint16 port, int receiveBuffer, int timeoutMs, const QByteArray& from)
{
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    setTimeout(fd, SO_SNDTIMEO, timeoutMs);
    setTimeout(fd, SO_RCVTIMEO, timeoutMs);
    if (!from.isEmpty()) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from.constData(), &source.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0)
            return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

RawClient::~RawClient()
{
    if (fd >= 0)
        ::close(fd);
}

bool RawClient::send(const QByteArray& bytes)
{
    qsizetype done = 0;
    // The kernel may take only part of the bytes, so the loop goes on from where the last call
    // stopped. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end
    // the test.
    while (connected && done < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return connected;
}

bool RawClient::handshake(quint16 port)
{
    if (!send(handshakeRequest(port)))
        return false;
    // Read byte by byte up to the end of the header, so that nothing of the
    // frames after it is consumed.
    QByteArray header;
    char c = 0;
    // The size bound ends the loop for a peer that never finishes its header.
    while (header.size() < 4096 && !header.endsWith("\r\n\r\n")) {
        if (::recv(fd, &c, 1, 0) != 1)
            return false;
        header.append(c);
    }
    return header.startsWith("HTTP/1.1 101");
}

qint64 RawClient::readUntilClosed()
{
    qint64 total = 0;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // A close, an error and a receive timeout all end the count alike; the caller cannot tell
        // them apart.
        if (n <= 0)
            return total;
        total += n;
    }
}

QByteArray RawClient::readHttpAnswer(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray answer;
    // Length of the whole answer, -1 until the header's end has been seen.
    qsizetype whole = -1;
    char buffer[16384];
    while (connected && !deadline.hasExpired()) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // A receive timeout or an interrupted call is no failure here: the loop goes round and
        // asks the deadline again.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return QByteArray();
        if (n > 0)
            answer.append(buffer, n);
        const qsizetype end = answer.indexOf("\r\n\r\n");
        if (whole < 0 && end >= 0) {
            const QByteArray fields = answer.left(end).toLower();
            const qsizetype at = fields.indexOf("\r\ncontent-length:");
            const qsizetype lineEnd = fields.indexOf('\r', at + 2);
            // 17 is the length of the searched text, whose leading line break makes it match only
            // at the start of a field. With 40 bytes before the blank line and a Content-Length of
            // 10, whole is 40 + 4 + 10 = 54. Without the field the body counts as empty.
            whole = end + 4 +
                    (at < 0 ? 0 : fields.mid(at + 17, lineEnd - at - 17).trimmed().toLongLong());
        }
        if (whole >= 0 && answer.size() >= whole)
            return answer;
    }
    return QByteArray();
}

bool RawClient::closedByPeer()
{
    if (!connected)
        return true;
    char buffer[16384];
    for (;;) {
        // Data still queued hides a close behind it, so it is drained first. Then 0 is an orderly
        // close, EAGAIN an open but silent connection, and an error such as ECONNRESET a broken
        // one.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            continue;
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
}

void RawClient::reset()
{
    if (fd < 0)
        return;
    // Lingering switched on with a time of 0 makes close drop unsent data and send a reset.
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
    // Keeps the destructor from closing the number again, which may belong to another descriptor
    // by then.
    fd = -1;
    connected = false;
}

QByteArray handshakeRequest(quint16 port)
{
    return QByteArrayLiteral("GET / HTTP/1.1\r\nHost: 127.0.0.1:") + QByteArray::number(port) +
           QByteArrayLiteral("\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                             "Sec-WebSocket-Version: 13\r\n\r\n");
}

namespace {

QByteArray header(Opcode opcode, quint64 length, bool final, const char mask[4])
{
    QByteArray bytes;
    bytes.append(char((final ? 0x80 : 0x00) | quint8(opcode)));
    // The shortest of three length forms: 125 fits the second byte, 126 goes out as FE 00 7E, and
    // 65536 needs FF and eight bytes, highest first. The 0x80 in that byte marks the frame as
    // masked.
    if (length < 126) {
        bytes.append(char(0x80 | length));
    } else if (length <= 0xffff) {
        bytes.append(char(0x80 | 126));
        bytes.append(char(length >> 8));
        bytes.append(char(length & 0xff));
    } else {
        bytes.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.append(char((length >> shift) & 0xff));
    }
    bytes.append(mask, 4);
    return bytes;
}

} // namespace

// Takes the length as given, so a test can announce a payload that it never sends in full.
QByteArray frameHeader(Opcode opcode, quint64 length, bool final)
{
    const char zero[4] = {0, 0, 0, 0};
    return header(opcode, length, final, zero);
}

QByteArray frame(Opcode opcode, const QByteArray& payload, bool final)
{
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    QByteArray bytes = header(opcode, quint64(payload.size()), final, mask);
    // The four mask bytes repeat over the payload: "Hi" (48 69) goes out as 5A 5D.
    for (qsizetype i = 0; i < payload.size(); ++i)
        bytes.append(char(payload.at(i) ^ mask[i % 4]));
    return bytes;
}

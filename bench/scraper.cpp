/*
 * Times GET requests for /metrics over one blocking loopback connection that is kept between
 * calls. scrape() connects when there is no socket, sends, and reads until the answer is complete
 * by its length or its last chunk. A failure on the way goes through dropped(), which closes the
 * socket so that the next call starts afresh.
 */
#include "scraper.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace bench {

Scraper::~Scraper()
{
    if (fd >= 0)
        ::close(fd);
}

double Scraper::scrape(QByteArray* body)
{
    if (fd < 0 && !connectNow())
        return -1;
    const QByteArray request =
        "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
        "\r\nAccept: text/plain\r\nUser-Agent: bench_scrape\r\n" + fields + "\r\n";
    // Started after connecting, so a new connection does not lengthen the figure.
    QElapsedTimer timer;
    timer.start();
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
        return dropped();
    QByteArray got;
    char buffer[65536];
    qsizetype end = -1;
    qsizetype whole = -1; // with a Content-Length
    bool chunked = false; // node_exporter's Go server sends chunks
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return dropped();
        got.append(buffer, n);
        if (end < 0 && (end = got.indexOf("\r\n\r\n")) >= 0) {
            // Lower case, since field names come in any case; this local hides the member that
            // holds the request fields.
            const QByteArray fields = got.left(end).toLower();
            const qsizetype at = fields.indexOf("\r\ncontent-length:");
            chunked = fields.contains("\r\ntransfer-encoding: chunked");
            if (!fields.startsWith("http/1.1 200") || (at < 0 && !chunked))
                return dropped();
            // The 17 is the length of the name with its CRLF and colon; a head ending at 100 with
            // a length of 250 makes whole 354.
            if (at >= 0)
                whole = end + 4 +
                        fields.mid(at + 17, fields.indexOf('\r', at + 2) - at - 17)
                            .trimmed()
                            .toLongLong();
        }
        if (end >= 0 && whole >= 0 && got.size() >= whole)
            break;
        // The last chunk is empty and, from these servers, has no trailer.
        if (end >= 0 && chunked && got.endsWith("\r\n0\r\n\r\n"))
            break;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (body)
        *body = got.mid(got.indexOf("\r\n\r\n") + 4);
    return seconds;
}

bool Scraper::connectNow()
{
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // 1500 ms becomes 1 s and 500000 us; on Linux the send limit also bounds connect().
    const timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        dropped();
        return false;
    }
    ++connections;
    return true;
}

// Returns the failure value, so that scrape() can close and report in one statement.
double Scraper::dropped()
{
    ::close(fd);
    fd = -1;
    return -1;
}

} // namespace bench

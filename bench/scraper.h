#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace bench {

// A scraper on one kept loopback connection, as Prometheus keeps one:
// blocking, with a time limit on every call. One thread at a time.
class Scraper
{
public:
    explicit Scraper(quint16 port, int timeoutMs = 5000) : port(port), timeoutMs(timeoutMs) {}
    ~Scraper();
    Scraper(const Scraper&) = delete;
    Scraper& operator=(const Scraper&) = delete;

    // Seconds from sending the request to the last byte of the answer; a
    // negative value when it failed (the connection is then dropped, and
    // the next scrape makes a new one).
    double scrape(QByteArray* body = nullptr);

    int connections = 0;
    // More request fields, each line ending in CRLF.
    QByteArray fields;

private:
    bool connectNow();
    double dropped();

    quint16 port;
    int timeoutMs;
    int fd = -1;
};

} // namespace bench

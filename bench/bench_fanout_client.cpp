// Readers for the fan-out benchmark: COUNT WebSocket clients in one process
// that connect to URL a few at a time, say "ready" on standard output once
// all are greeted (or "ready N" with how many made it), and record every
// sample's number, time stamp and arrival until "stop" arrives on standard
// input or SECONDS pass. Then they write one line per message to OUT:
// "client seq timestamp_ms arrival_ms".
//
//   bench_fanout_client URL COUNT SECONDS OUT
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>
#include <QWebSocket>

#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

// Handshakes in flight at once: the agent's listen queue is short.
constexpr int kConnectingAtOnce = 4;

struct Arrival
{
    int client;
    qint64 seq;
    qint64 timestampMs;
    qint64 arrivalMs;
};

qint64 seqOf(const QString& message)
{
    // "seq" is the last top-level member before "system", "timestamp", ...;
    // no nested object has that key.
    const qsizetype at = message.lastIndexOf(QLatin1String("\"seq\":"));
    if (at < 0)
        return -1;
    qint64 seq = 0;
    for (qsizetype i = at + 6; i < message.size() && message.at(i).isDigit(); ++i)
        seq = seq * 10 + message.at(i).digitValue();
    return seq;
}

QString timestampOf(const QString& message)
{
    static const QLatin1String key("\"timestamp\":\"");
    const qsizetype at = message.lastIndexOf(key);
    if (at < 0)
        return QString();
    const qsizetype start = at + key.size();
    const qsizetype end = message.indexOf(u'"', start);
    return end < 0 ? QString() : message.mid(start, end - start);
}

class Readers : public QObject
{
public:
    Readers(const QUrl& url, int count) : url(url), count(count)
    {
        arrivals.reserve(size_t(count) * 10 * 40);
    }

    void begin()
    {
        for (int i = 0; i < kConnectingAtOnce; ++i)
            connectNext();
    }

    void write(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        QTextStream out(&file);
        for (const Arrival& a : arrivals)
            out << a.client << ' ' << a.seq << ' ' << a.timestampMs << ' ' << a.arrivalMs << '\n';
    }

    qsizetype lastBytes() const { return lastMessageBytes; }

    void closeAll()
    {
        for (const auto& socket : sockets)
            socket->abort();
    }

private:
    void connectNext()
    {
        if (int(sockets.size()) >= count)
            return;
        const int index = int(sockets.size());
        auto socket = std::make_unique<QWebSocket>();
        QWebSocket* raw = socket.get();
        sockets.push_back(std::move(socket));
        connect(raw, &QWebSocket::textMessageReceived, this,
                [this, index](const QString& message) { onMessage(index, message); });
        connect(raw, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                [this, raw](QAbstractSocket::SocketError) {
                    if (raw->property("settled").toBool())
                        return;
                    raw->setProperty("settled", true);
                    ++failed;
                    settled();
                });
        raw->open(url);
    }

    void onMessage(int client, const QString& message)
    {
        const qint64 arrivalMs = QDateTime::currentMSecsSinceEpoch();
        QWebSocket* socket = sockets[size_t(client)].get();
        if (!socket->property("settled").toBool()) {
            socket->setProperty("settled", true); // the greeting
            ++greeted;
            settled();
            return;
        }
        const qint64 seq = seqOf(message);
        if (seq < 0)
            return;
        lastMessageBytes = message.toUtf8().size();
        auto known = timestampsBySeq.constFind(seq);
        if (known == timestampsBySeq.cend()) {
            const QDateTime stamp = QDateTime::fromString(timestampOf(message), Qt::ISODateWithMs);
            known = timestampsBySeq.insert(seq, stamp.isValid() ? stamp.toMSecsSinceEpoch() : -1);
        }
        arrivals.push_back({client, seq, *known, arrivalMs});
    }

    void settled()
    {
        if (greeted + failed == count) {
            std::printf(greeted == count ? "ready\n" : "ready %d\n", greeted);
            std::fflush(stdout);
        }
        connectNext();
    }

    QUrl url;
    int count;
    int greeted = 0;
    int failed = 0;
    qsizetype lastMessageBytes = 0;
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    std::vector<Arrival> arrivals;
    QHash<qint64, qint64> timestampsBySeq;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: bench_fanout_client URL COUNT SECONDS OUT\n");
        return 1;
    }
    const QUrl url(args.at(1));
    const int count = args.at(2).toInt();
    const int seconds = args.at(3).toInt();
    const QString out = args.at(4);
    if (!url.isValid() || count <= 0 || seconds <= 0)
        return 1;

    Readers readers(url, count);
    bool finished = false;
    auto finish = [&] {
        if (finished)
            return;
        finished = true;
        readers.closeAll();
        readers.write(out);
        std::printf("bytes %lld\n", static_cast<long long>(readers.lastBytes()));
        std::fflush(stdout);
        QCoreApplication::quit();
    };
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        // "stop", or the benchmark's end of the pipe closing: either way, done.
        if (::read(STDIN_FILENO, buffer, sizeof buffer) >= 0)
            finish();
    });
    QTimer::singleShot(seconds * 1000, finish);
    readers.begin();
    return app.exec();
}

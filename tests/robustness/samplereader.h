#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QWebSocket;

// How much later than its interval a tick may come. On two busy cores the
// agent waits its turn for a few hundred ms now and then; an agent held up
// by what it is given stops ticking for longer.
constexpr qint64 kLateTickSlackMs = 1000;

// A WebSocket client on loopback that reads everything at once and keeps,
// for every "sample" message, its number, its time stamp and when it came.
class SampleReader : public QObject
{
    Q_OBJECT

public:
    struct Received
    {
        qint64 seq = 0;
        qint64 stampMs = 0;   // the sample's own "timestamp", ms since the epoch
        qint64 arrivedMs = 0; // on this reader's monotonic clock
    };

    explicit SampleReader(quint16 port, QObject* parent = nullptr);
    ~SampleReader() override;

    bool waitConnected(int timeoutMs = 10000);
    // Waits until count more samples than now have arrived.
    bool waitForMore(int count, int timeoutMs);

    const QList<Received>& samples() const { return received; }
    bool isConnected() const;

    // The first thing wrong with what arrived, or empty: the first message
    // was not "hello", a message was not a sample, a number was skipped or
    // repeated, or a sample was stamped more than kLateTickSlackMs later than
    // one interval after the one before it (a late tick).
    QString firstFault(qint64 intervalMs) const;

    // Largest step between consecutive time stamps, and between arrivals.
    qint64 longestStampStepMs() const;
    qint64 longestArrivalStepMs() const;

private:
    void onMessage(const QString& message);

    std::unique_ptr<QWebSocket> socket;
    QElapsedTimer clock;
    QList<Received> received;
    int messages = 0;
    QString protocolFault;
};

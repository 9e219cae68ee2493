#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

namespace broadcast {

// How many lines of one kind a period lets through. Past the quota, the
// rest of the period, and every following period as busy, is only counted,
// so that a crowd costs the log one line a period, however large it is.
class LineQuota
{
public:
    explicit LineQuota(int linesPerPeriod) : quota(linesPerPeriod) {}

    // True when this line may be written.
    bool admit();
    // Ends a period: the lines counted and not written in it. Whether the
    // next one writes any depends on how busy this one was.
    qint64 endPeriod();
    // The next period writes no line at all.
    bool isSummarising() const { return summarising; }

private:
    int quota;
    int written = 0;
    qint64 held = 0;
    bool summarising = false;
};

// Log lines about single clients (refused, connected, disconnected): at
// ordinary rates each is written as it comes; past the quota of a period,
// one line at the period's end sums up the rest: "N more clients refused
// in the last 10 s".
class LogThrottle : public QObject
{
public:
    static constexpr int kLinesPerPeriod = 20;
    static constexpr int kPeriodSeconds = 10;

    // `what` names the lines summed up: "clients refused".
    explicit LogThrottle(QString what, QObject* parent = nullptr,
                         int linesPerPeriod = kLinesPerPeriod, int periodSeconds = kPeriodSeconds);
    ~LogThrottle() override;

    // True when the caller may write its line now; otherwise it is counted.
    bool admit();

private:
    void endPeriod();

    QString what;
    LineQuota quota;
    int periodSeconds;
    QTimer period; // runs while a period is open
};

} // namespace broadcast

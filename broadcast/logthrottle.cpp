#include "broadcast/logthrottle.h"

#include <QDebug>

namespace broadcast {

bool LineQuota::admit()
{
    if (!summarising && written < quota) {
        ++written;
        return true;
    }
    ++held;
    return false;
}

qint64 LineQuota::endPeriod()
{
    // A period is busy when more came than the quota lets through; while
    // the summary is being written, that is when more came than the quota.
    summarising = written + held > quota;
    const qint64 notWritten = held;
    written = 0;
    held = 0;
    return notWritten;
}

LogThrottle::LogThrottle(QString what, QObject* parent, int linesPerPeriod, int periodSeconds)
    : QObject(parent), what(std::move(what)), quota(linesPerPeriod), periodSeconds(periodSeconds)
{
    period.setSingleShot(true);
    connect(&period, &QTimer::timeout, this, &LogThrottle::endPeriod);
}

LogThrottle::~LogThrottle()
{
    // What was counted is not lost with the server that counted it.
    if (period.isActive())
        endPeriod();
}

bool LogThrottle::admit()
{
    if (!period.isActive())
        period.start(periodSeconds * 1000);
    return quota.admit();
}

void LogThrottle::endPeriod()
{
    period.stop();
    const qint64 notWritten = quota.endPeriod();
    if (notWritten > 0) {
        qInfo().noquote().nospace()
            << notWritten << " more " << what << " in the last " << periodSeconds << " s";
    }
    // A busy period is followed at once by the next, summed up in its turn.
    if (quota.isSummarising())
        period.start(periodSeconds * 1000);
}

} // namespace broadcast

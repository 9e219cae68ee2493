#include "progresswait.h"

#include <QDeadlineTimer>
#include <QTest>

bool waitWhileProgressing(const std::function<bool()>& done,
                          const std::function<qint64()>& progress, int stalledMs)
{
    qint64 last = progress();
    QDeadlineTimer stall(stalledMs);
    while (!done()) {
        if (stall.hasExpired())
            return false;
        QTest::qWait(10);
        const qint64 now = progress();
        if (now != last) {
            last = now;
            stall.setRemainingTime(stalledMs);
        }
    }
    return true;
}

#include "progresswait.h"

#include <QTest>

bool waitWhileProgressing(const std::function<bool()>& done,
                          const std::function<qint64()>& progress, int stalledMs)
{
    qint64 last = progress();
    while (!done()) {
        // Stalled only when it is neither done nor moving on for stalledMs.
        qint64 now = last;
        if (!QTest::qWaitFor([&] { return done() || (now = progress()) != last; }, stalledMs))
            return false;
        last = now;
    }
    return true;
}

#pragma once

#include <QByteArray>
#include <QList>
#include <QThreadPool>

namespace broadcast {

// Writes one frame to many descriptors at once, spread over a few threads:
// on loopback and fast networks a send costs the sender most of the
// receiver's work too, so a thousand clients served one after the other
// get a message up to tens of milliseconds apart.
class ParallelSender
{
public:
    struct Send
    {
        qintptr descriptor;
        qint64 result = 0; // as rawsocket::sendSome returns it
    };

    ParallelSender();

    // Sends `frame` to every descriptor and fills in each result; returns
    // once all are done. Few sends stay on the calling thread.
    void sendAll(const QByteArray& frame, QList<Send>& sends);

private:
    QThreadPool pool;
};

} // namespace broadcast

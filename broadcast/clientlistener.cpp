/*
 * Turns the connections waiting on a port into bare descriptors, each handed out through the
 * accepted signal. The Qt server binds and listens, while a notifier on its socket calls
 * acceptSome, which takes a bounded number per turn. That notifier is also the pause switch:
 * disabling it stops later turns and ends the loop of a running one.
 */
#include "broadcast/clientlistener.h"

#include "broadcast/rawsocket.h"

#include <QSocketNotifier>

namespace broadcast {

ClientListener::ClientListener(QObject* parent) : QObject(parent) {}

bool ClientListener::listen(const QHostAddress& address, quint16 port)
{
    if (!server.listen(address, port))
        return false;
    // Qt's own accepting would take every connection waiting in one go.
    server.pauseAccepting();
    notifier = new QSocketNotifier(server.socketDescriptor(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &ClientListener::acceptSome);
    return true;
}

void ClientListener::close()
{
    // The notifier goes before the socket it watches is closed; while it is null, pausing and
    // resuming do nothing.
    delete notifier;
    notifier = nullptr;
    server.close();
}

void ClientListener::pauseAccepting()
{
    if (notifier)
        notifier->setEnabled(false);
}

void ClientListener::resumeAccepting()
{
    if (notifier)
        notifier->setEnabled(true);
}

void ClientListener::acceptSome()
{
    // What is left waits for the next turn: the notifier fires again.
    for (int i = 0; i < kAcceptsPerTurn && notifier && notifier->isEnabled(); ++i) {
        const qintptr descriptor = rawsocket::acceptOne(server.socketDescriptor());
        if (descriptor == rawsocket::kNoDescriptors) {
            pauseAccepting();
            emit outOfDescriptors();
            return;
        }
        if (descriptor < 0)
            return;
        emit accepted(descriptor);
    }
}

} // namespace broadcast

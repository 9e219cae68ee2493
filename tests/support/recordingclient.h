/*
 * Starts connecting in the constructor and collects incoming texts in order of arrival.
 */
#pragma once

#include <QStringList>
#include <QWebSocket>
#include <QtTest>

#include <memory>

// A WebSocket client on loopback that keeps every text message it receives.
struct RecordingClient
{
    std::unique_ptr<QWebSocket> socket = std::make_unique<QWebSocket>();
    QStringList messages;

    explicit RecordingClient(quint16 port)
    {
        // The lambda holds this, so the client must stay where it was built.
        QObject::connect(socket.get(), &QWebSocket::textMessageReceived,
                         [this](const QString& m) { messages.append(m); });
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    }

    bool waitConnected()
    {
        // Runs the event loop while waiting, at most 5 seconds; without it the connection makes no
        // progress.
        return QTest::qWaitFor(
            [this] { return socket->state() == QAbstractSocket::ConnectedState; }, 5000);
    }
};

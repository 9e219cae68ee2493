#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QWebSocket>

#include <memory>

// Debian's Chromium, headless, driven over its DevTools protocol from a
// QWebSocket: one browser per object, with a profile of its own that goes
// with it. Every wait is bounded; the destructor closes the browser.
class HeadlessChromium : public QObject
{
    Q_OBJECT

public:
    struct Event
    {
        QString session;
        QString method;
        QJsonObject params;
    };

    HeadlessChromium();
    ~HeadlessChromium() override;

    // The browser on PATH, or empty when none is installed.
    static QString findExecutable();

    // Starts the browser and connects to its DevTools endpoint. Requests to
    // any host but loopback fail inside the browser: a dead proxy for them
    // and no name resolution.
    bool start(QString* error);
    void stop();

    // A new tab of the given size, attached; its session id, or empty.
    QString openPage(int width, int height, QString* error = nullptr);

    // Sends a command and waits for its answer; an error answer or no answer
    // in time gives an empty object and sets lastError.
    QJsonObject call(const QString& session, const QString& method, const QJsonObject& params = {},
                     int timeoutMs = 15000);

    // Evaluates an expression in the page and returns its value (as JSON
    // value), or an invalid value on any error.
    QJsonValue evaluate(const QString& session, const QString& expression);

    QString lastError() const { return m_lastError; }
    // Every event received so far, in order.
    const QList<Event>& events() const { return m_events; }
    QByteArray browserOutput() const { return m_output; }

private:
    void onMessage(const QString& text);

    QTemporaryDir m_profile;
    QProcess m_process;
    QByteArray m_output;
    std::unique_ptr<QWebSocket> m_socket;
    int m_nextId = 1;
    QHash<int, QJsonObject> m_answers;
    QList<Event> m_events;
    QString m_lastError;
};

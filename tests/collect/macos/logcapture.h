/*
 * Redirects Qt's log messages into a list while an object lives, then puts the earlier handler
 * back.
 */
#pragma once

#include <QStringList>
#include <QtGlobal>

// Collects the text of every log message while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        lines().clear();
        previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList messages() const { return lines(); }

private:
    // Static, as a message handler is a plain function without an object; a second capture would
    // empty the same list.
    static QStringList& lines()
    {
        static QStringList captured;
        return captured;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        lines().append(text);
    }

    QtMessageHandler previous = nullptr;
};

#include "logcapture.h"

namespace {
QMutex captureMutex;
QStringList captured;
} // namespace

LogCapture::LogCapture() : previous(qInstallMessageHandler(&LogCapture::handler)) {}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previous);
    clear();
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    static const char* const prefixes[] = {
        "DEBUG: ", "WARNING: ", "CRITICAL: ", "FATAL: ", "INFO: "};
    QMutexLocker lock(&captureMutex);
    captured.append(QString::fromLatin1(prefixes[type]) + text);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&captureMutex);
    return captured;
}

QStringList LogCapture::linesStartingWith(const QString& prefix) const
{
    QStringList matching;
    for (const QString& line : lines()) {
        if (line.startsWith(prefix))
            matching.append(line);
    }
    return matching;
}

void LogCapture::clear()
{
    QMutexLocker lock(&captureMutex);
    captured.clear();
}

/*
 * Takes over Qt's message handler on construction and puts the previous one back on destruction.
 * Messages go into one list shared by the whole process and guarded by a mutex, since Qt calls the
 * handler on whichever thread logs. They are not passed on to the previous handler.
 */
#include "logcapture.h"

#include <utility>

namespace {
QMutex captureMutex;
// Each message's level and text.
QList<std::pair<QtMsgType, QString>> captured;
} // namespace

LogCapture::LogCapture() : previous(qInstallMessageHandler(&LogCapture::handler)) {}

LogCapture::~LogCapture()
{
    // The handler goes back first, so that clear() empties a list this capture no longer fills.
    qInstallMessageHandler(previous);
    clear();
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    QMutexLocker lock(&captureMutex);
    captured.append({type, text});
}

QStringList LogCapture::lines() const
{
    // Indexed by QtMsgType, whose values run debug 0, warning 1, critical 2, fatal 3, info 4;
    // hence "INFO: " comes last.
    static const char* const prefixes[] = {
        "DEBUG: ", "WARNING: ", "CRITICAL: ", "FATAL: ", "INFO: "};
    QMutexLocker lock(&captureMutex);
    QStringList result;
    for (const auto& [type, text] : captured)
        result.append(QString::fromLatin1(prefixes[type]) + text);
    return result;
}

QStringList LogCapture::messages() const
{
    QMutexLocker lock(&captureMutex);
    QStringList result;
    for (const auto& message : captured)
        result.append(message.second);
    return result;
}

QStringList LogCapture::linesStartingWith(const QString& prefix) const
{
    QStringList matching;
    // lines() locks the mutex itself and returns a copy. Taking the lock here as well would
    // deadlock, as a QMutex is not recursive.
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

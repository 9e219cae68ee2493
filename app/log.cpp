#include "app/log.h"
#include "metrics/visiblenames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace app::log {

namespace {

struct LogState
{
    QMutex mutex;
    bool console = true;
    bool verbose = false;
    QString filePath;
    bool fileIsStderr = false; // --log-file /dev/stderr, as in a container
};

// Whether the log file is standard error itself, under whatever name.
bool isStandardError(const QString& filePath)
{
    struct stat file
    {
    };
    struct stat err
    {
    };
    return ::stat(QFile::encodeName(filePath).constData(), &file) == 0 &&
           ::fstat(STDERR_FILENO, &err) == 0 && file.st_dev == err.st_dev &&
           file.st_ino == err.st_ino;
}

LogState& state()
{
    static LogState logState;
    return logState;
}

QString levelPrefix(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QString();
    case QtWarningMsg:
        return QStringLiteral("WARNING: ");
    case QtCriticalMsg:
        return QStringLiteral("CRITICAL: ");
    case QtFatalMsg:
        return QStringLiteral("FATAL: ");
    case QtInfoMsg:
        return QStringLiteral("INFO: ");
    }
    return QString();
}

// Critical and fatal messages: the agent stops after them.
bool endsTheAgent(QtMsgType type)
{
    return type == QtCriticalMsg || type == QtFatalMsg;
}

// Called with the state's mutex held: nothing here may log.
void rotateIfFull(const QString& filePath)
{
    if (QFileInfo(filePath).size() <= kMaxLogBytes)
        return;
    QFile::rename(filePath, rotatedFileName(filePath, QDateTime::currentDateTime()));

    QDir dir = QFileInfo(filePath).dir();
    QStringList rotated =
        dir.entryList(QStringList{rotatedFilePattern(filePath)}, QDir::Files, QDir::Name);
    while (rotated.size() > kKeptRotatedFiles) {
        dir.remove(rotated.takeFirst());
    }
}

void appendLine(const QString& filePath, const QString& line)
{
    // Not QFile: opening a device such as /dev/null or /dev/full for appending
    // makes it warn (it cannot seek there), and a message from here, with the
    // mutex held, must not happen.
    std::FILE* file = std::fopen(QFile::encodeName(filePath).constData(), "a");
    if (!file)
        return;
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file);
    std::fclose(file);
}

void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    LogState& s = state();
    if (type == QtDebugMsg && !s.verbose)
        return;
    const QString line = formatLine(type, message, QDateTime::currentDateTime());

    QMutexLocker lock(&s.mutex);
    // What ends the agent also goes to standard error in service mode, where
    // the service manager keeps it beside the exit status; the log file may
    // be readable by root only.
    if (s.console || (endsTheAgent(type) && !s.fileIsStderr)) {
        std::fputs(line.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
    }
    if (s.console)
        return;
    rotateIfFull(s.filePath);
    appendLine(s.filePath, line);
}

} // namespace

QString defaultLogFile()
{
    return QStringLiteral("/var/log/vistrellog");
}

void install(bool console, bool verbose, const QString& logFile)
{
    LogState& s = state();
    {
        QMutexLocker lock(&s.mutex);
        s.console = console;
        s.verbose = verbose;
        s.filePath = logFile.isEmpty() ? defaultLogFile() : logFile;
        s.fileIsStderr = !console && isStandardError(s.filePath);
        if (!console)
            QDir().mkpath(QFileInfo(s.filePath).path());
    }
    qInstallMessageHandler(messageHandler);
}

QString formatLine(QtMsgType type, const QString& message, const QDateTime& now)
{
    return QStringLiteral("%1 %2%3\n")
        .arg(now.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss.zzz")), levelPrefix(type),
             metrics::withVisibleControls(message));
}

QString rotatedFileName(const QString& logFile, const QDateTime& now)
{
    const QFileInfo info(logFile);
    return QStringLiteral("%1/%2_%3.log")
        .arg(info.path(), info.completeBaseName(), now.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

QString rotatedFilePattern(const QString& logFile)
{
    return QFileInfo(logFile).completeBaseName() + QStringLiteral("_*_*.log");
}

} // namespace app::log

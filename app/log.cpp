#include "app/log.h"
#include "metrics/visiblenames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::log {

namespace {

constexpr mode_t kLogFileMode = 0640;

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
    // mutex held, must not happen. A new log is for its owner and group only,
    // whatever the umask lets through; a rotated one keeps that mode.
    const int fd = ::open(QFile::encodeName(filePath).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
    if (fd < 0)
        return;
    const QByteArray bytes = line.toUtf8();
    const char* rest = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    while (left > 0) {
        const ssize_t written = ::write(fd, rest, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break; // a full disk or a device that takes nothing: the line is lost
        rest += written;
        left -= static_cast<size_t>(written);
    }
    ::close(fd);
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

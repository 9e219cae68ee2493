#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// The process-wide message handler: one line per message with the local time
// and a level prefix, to standard error in console mode or to a log file that
// is rotated above 10 MiB, keeping at most four rotated files. In service mode
// the lines of failures that end the agent go to standard error as well.
namespace app::log {

constexpr qint64 kMaxLogBytes = 10 * 1024 * 1024;
constexpr int kKeptRotatedFiles = 4;

QString defaultLogFile();

// Sets where lines go and whether debug lines are written, then installs the
// handler. In service mode the log file's directory is created.
void install(bool console, bool verbose, const QString& logFile);

// "yyyy/MM/dd HH:mm:ss.zzz PREFIXtext\n", each control character of the
// text shown as the console shows it (\x0a), so that no message (a path, a
// name from the command line) can start a line of its own.
QString formatLine(QtMsgType type, const QString& message, const QDateTime& now);

// The name a log file is renamed to when it is rotated at the given time.
QString rotatedFileName(const QString& logFile, const QDateTime& now);

// The wildcard that matches the rotated files of a log file, and only those.
QString rotatedFilePattern(const QString& logFile);

} // namespace app::log

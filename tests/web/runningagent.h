#pragma once

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

// The built agent, serving on a loopback port until stopped or destroyed.
class RunningAgent
{
public:
    explicit RunningAgent(QString program) : m_program(std::move(program)) {}
    ~RunningAgent() { stop(); }

    // Starts the agent on the port, with more options if given, and waits
    // (bounded) until its log says it listens there.
    bool start(quint16 port, int intervalMs, const QStringList& more = {})
    {
        stop();
        m_port = port;
        m_log = m_dir.filePath(QStringLiteral("agent-%1.log").arg(++m_starts));
        m_process.setProgram(m_program);
        m_process.setArguments(QStringList{QStringLiteral("-b"), QStringLiteral("127.0.0.1"),
                                           QStringLiteral("-p"), QString::number(port),
                                           QStringLiteral("-i"), QString::number(intervalMs),
                                           QStringLiteral("--log-file"), m_log} +
                               more);
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        return QTest::qWaitFor(
                   [this] {
                       return log().contains("Broadcasting on ws://127.0.0.1:") ||
                              m_process.state() == QProcess::NotRunning;
                   },
                   10000) &&
               m_process.state() == QProcess::Running;
    }

    // Stops or continues the agent's process (SIGSTOP, SIGCONT).
    bool pause(bool stopped)
    {
        if (m_process.state() != QProcess::Running)
            return false;
        m_paused = stopped;
        return ::kill(static_cast<pid_t>(m_process.processId()), stopped ? SIGSTOP : SIGCONT) == 0;
    }

    // Ends the agent as a service manager would, and waits for it to be gone.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        if (m_paused)
            pause(false);
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QByteArray log() const
    {
        QFile file(m_log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    quint16 port() const { return m_port; }
    QString pageUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_port); }

private:
    QString m_program;
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_log;
    quint16 m_port = 0;
    int m_starts = 0;
    bool m_paused = false;
};

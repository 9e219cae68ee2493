/*
 * Runs a private nginx as a child process, with certificates and configuration generated in a
 * temporary directory. start() picks the listening port, has openssl make an authority and a
 * server certificate, adapts the site file and then probes the port until nginx accepts. A step
 * that fails leaves its message in `failure` and returns false, which ends the sequence. start()
 * does not check that the programs exist, so call missingProgram() first.
 */
#include "tlsproxy.h"

#include "freeport.h"

#include <QFile>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QtTest>

#include <unistd.h>

namespace {

// Searched after PATH, because an ordinary user's PATH often lacks the sbin directories where
// nginx is installed.
const QStringList kSbin = {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin"),
                           QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin")};

QString program(const QString& name)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(name, kSbin) : found;
}

// Replaces the one occurrence of `from`; false when it is not there exactly once.
bool replaceOnce(QString& text, const QString& from, const QString& to)
{
    // Counted first because replace() would change every occurrence; on false the text is left as
    // it was.
    if (text.count(from) != 1)
        return false;
    text.replace(from, to);
    return true;
}

} // namespace

TlsProxy::TlsProxy()
{
    nginx.setStandardInputFile(QProcess::nullDevice());
    nginx.setProcessChannelMode(QProcess::MergedChannels);
}

TlsProxy::~TlsProxy()
{
    // Waits for nginx to end before the members go, so that the directory is not removed under a
    // running server. KILL follows only after ten seconds without an exit.
    if (nginx.state() != QProcess::NotRunning) {
        // TERM is nginx's fast shutdown; its workers go with the master.
        nginx.terminate();
        if (!nginx.waitForFinished(10000)) {
            nginx.kill();
            nginx.waitForFinished(5000);
        }
    }
}

QString TlsProxy::missingProgram()
{
    if (program(QStringLiteral("nginx")).isEmpty())
        return QStringLiteral("nginx is not installed (scripts/setup installs Debian's nginx)");
    if (program(QStringLiteral("openssl")).isEmpty())
        return QStringLiteral("openssl is not installed (scripts/setup installs it)");
    return QString();
}

QString TlsProxy::siteConfigPath()
{
    return QStringLiteral(VISTREL_SOURCE_DIR "/packaging/nginx/vistrel-tls.conf");
}

bool TlsProxy::runOpenssl(const QStringList& arguments)
{
    QProcess openssl;
    // The commands name their files without a path, so the working directory is what puts keys and
    // certificates into the temporary directory.
    openssl.setWorkingDirectory(dir.path());
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(program(QStringLiteral("openssl")), arguments);
    // waitForFinished() is also false when openssl could not be started, so that case ends here as
    // well as a timeout, a crash and a non-zero exit code.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        failure =
            QStringLiteral("openssl %1 failed: %2")
                .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    return true;
}

bool TlsProxy::makeCertificates()
{
    QFile extensions(dir.filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly) ||
        extensions.write("basicConstraints=CA:FALSE\n"
                         "keyUsage=critical,digitalSignature\n"
                         "extendedKeyUsage=serverAuth\n"
                         "subjectAltName=IP:127.0.0.1\n") < 0) {
        failure = QStringLiteral("cannot write the certificate extensions");
        return false;
    }
    // Closing flushes the text to disk before openssl reads it by name.
    extensions.close();
    // Shared by both keys. -nodes leaves them unencrypted, so neither openssl nor nginx asks for a
    // passphrase.
    const QStringList ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                               "-nodes"};
    // The order matters: the authority's key and certificate, then the server's key and request,
    // then the authority signs that request. The && chain stops at the first failure, whose
    // message stays in `failure`.
    return runOpenssl(QStringList{"req", "-x509"} + ecKey +
                      QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "1", "-subj",
                                  "/CN=Vistrel throw-away test authority", "-addext",
                                  "basicConstraints=critical,CA:TRUE", "-addext",
                                  "keyUsage=critical,keyCertSign,cRLSign"}) &&
           runOpenssl(QStringList{"req"} + ecKey +
                      QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj",
                                  "/CN=127.0.0.1"}) &&
           runOpenssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                       "-CAcreateserial", "-out", "server.pem", "-days", "1", "-extfile",
                       "server.ext"});
}

bool TlsProxy::writeConfig(quint16 agentPort)
{
    QFile site(siteConfigPath());
    if (!site.open(QIODevice::ReadOnly)) {
        failure = QStringLiteral("cannot read ") + siteConfigPath();
        return false;
    }
    QString server = QString::fromUtf8(site.readAll());
    // Only what ties the site to one machine changes: addresses, ports, paths.
    const bool adapted =
        replaceOnce(server, QStringLiteral("listen 443 ssl;"),
                    QStringLiteral("listen 127.0.0.1:%1 ssl;").arg(listenPort)) &&
        replaceOnce(server, QStringLiteral("listen [::]:443 ssl;"), QString()) &&
        replaceOnce(server, QStringLiteral("/etc/ssl/certs/metrics.example.org.pem"),
                    dir.filePath(QStringLiteral("server.pem"))) &&
        replaceOnce(server, QStringLiteral("/etc/ssl/private/metrics.example.org.key"),
                    dir.filePath(QStringLiteral("server.key"))) &&
        replaceOnce(server, QStringLiteral("/var/log/nginx/vistrel.access.log"), accessLog()) &&
        replaceOnce(server, QStringLiteral("proxy_pass http://127.0.0.1:50557;"),
                    QStringLiteral("proxy_pass http://127.0.0.1:%1;").arg(agentPort));
    if (!adapted) {
        failure = siteConfigPath() + QStringLiteral(" no longer has the lines this test adapts");
        return false;
    }

    const QString path = dir.path();
    QString main;
    // As root, the workers would otherwise run as a user who cannot read
    // the key in this private directory.
    if (::geteuid() == 0)
        main += QStringLiteral("user root;\n");
    // With "daemon off" the process QProcess started stays the master, so its state and
    // terminate() apply to nginx itself. The temporary paths replace built-in ones that an
    // ordinary user may be unable to write.
    main += QStringLiteral("daemon off;\nworker_processes 1;\npid %1/nginx.pid;\n"
                           "error_log %1/error.log info;\n"
                           "events { worker_connections 64; }\n"
                           "http {\n"
                           "    client_body_temp_path %1/client_body;\n"
                           "    proxy_temp_path %1/proxy;\n"
                           "    fastcgi_temp_path %1/fastcgi;\n"
                           "    uwsgi_temp_path %1/uwsgi;\n"
                           "    scgi_temp_path %1/scgi;\n")
                .arg(path);
    // Appended after arg() has run, so a percent sign in the site file is never taken for a
    // placeholder. The brace closes the http block opened above.
    main += server + QStringLiteral("\n}\n");
    QFile config(dir.filePath(QStringLiteral("nginx.conf")));
    if (!config.open(QIODevice::WriteOnly) || config.write(main.toUtf8()) < 0) {
        failure = QStringLiteral("cannot write nginx.conf");
        return false;
    }
    return true;
}

bool TlsProxy::start(quint16 agentPort)
{
    if (!dir.isValid()) {
        failure = QStringLiteral("no temporary directory");
        return false;
    }
    // Must be set before writeConfig(), which puts it into the listen line.
    listenPort = freePort();
    if (!makeCertificates() || !writeConfig(agentPort))
        return false;
    const QString path = dir.path();
    // -e names the log for messages from before the configuration is read; it is the same file
    // that error_log sets.
    nginx.start(program(QStringLiteral("nginx")),
                {"-p", path, "-c", path + QStringLiteral("/nginx.conf"), "-e",
                 path + QStringLiteral("/error.log")});
    if (!nginx.waitForStarted(10000)) {
        failure = QStringLiteral("nginx does not start: ") + nginx.errorString();
        return false;
    }
    // An nginx that has exited also ends the wait, so a rejected configuration fails at once and
    // not after 15 seconds. `listening` is then true without a connection, which is why the state
    // is tested again below.
    const bool listening = QTest::qWaitFor(
        [&] {
            if (nginx.state() == QProcess::NotRunning)
                return true;
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, listenPort);
            return probe.waitForConnected(200);
        },
        15000);
    if (!listening || nginx.state() == QProcess::NotRunning) {
        QFile log(dir.filePath(QStringLiteral("error.log")));
        log.open(QIODevice::ReadOnly);
        failure = QStringLiteral("nginx is not listening: ") +
                  QString::fromLocal8Bit(nginx.readAll()) + QString::fromLocal8Bit(log.readAll());
        return false;
    }
    return true;
}

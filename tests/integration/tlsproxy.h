#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// nginx from the system, terminating TLS on a loopback port in front of an
// agent, with the site configuration that the README shows: a throw-away
// authority signs a certificate for 127.0.0.1, and nginx keeps its pid,
// logs and temporary files in a directory of its own. The destructor stops
// nginx and removes the directory.
class TlsProxy
{
public:
    TlsProxy();
    ~TlsProxy();
    TlsProxy(const TlsProxy&) = delete;
    TlsProxy& operator=(const TlsProxy&) = delete;

    // Why nginx or openssl cannot be used here, or empty when both can.
    static QString missingProgram();

    // The site configuration as the README shows it.
    static QString siteConfigPath();

    // Makes the certificates, writes the configuration for an agent on
    // 127.0.0.1:agentPort and starts nginx; true once it takes connections.
    // On failure, error() says why.
    bool start(quint16 agentPort);

    quint16 port() const { return listenPort; }
    QString authorityCertificate() const { return dir.filePath(QStringLiteral("ca.pem")); }
    QString accessLog() const { return dir.filePath(QStringLiteral("access.log")); }
    QString error() const { return failure; }

private:
    bool makeCertificates();
    bool writeConfig(quint16 agentPort);
    bool runOpenssl(const QStringList& arguments);

    QTemporaryDir dir;
    QProcess nginx;
    quint16 listenPort = 0;
    QString failure;
};

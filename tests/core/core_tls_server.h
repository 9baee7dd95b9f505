/*
 * Runs the openssl command-line tool to make key and certificate pairs, and hands them out as
 * configurations for the server side of a test connection. All the work is done in the
 * constructor, so ok() has to be checked before config() is used. Trust is a separate step that
 * changes the process-wide default configuration for as long as a scope object lives.
 */
#pragma once

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>

// Two self-signed certificates made for this run by openssl: one for the
// loopback address, one for another name. Nothing is trusted until a
// `Trusted` scope adds both to the process's default trust.
class TlsTestCertificates {
public:
    // The values 0 and 1 index both arrays below and number the PEM files.
    enum Which { ForLoopback, ForOtherName };

    TlsTestCertificates() {
        m_ok = make(ForLoopback, QStringLiteral("subjectAltName=IP:127.0.0.1")) &&
               make(ForOtherName, QStringLiteral("subjectAltName=DNS:other.quelta.test"));
    }
    bool ok() const { return m_ok; }

    QSslConfiguration config(Which which) const {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        c.setLocalCertificate(m_cert[which]);
        c.setPrivateKey(m_key[which]);
        // The server asks the client for no certificate; the client's check of the server is
        // unaffected.
        c.setPeerVerifyMode(QSslSocket::VerifyNone);
        return c;
    }

    class Trusted {
    public:
        // The whole former default is saved and put back, so overlapping scopes must end in
        // reverse order.
        explicit Trusted(const TlsTestCertificates &certs)
            : m_before(QSslConfiguration::defaultConfiguration()) {
            QSslConfiguration c = m_before;
            c.addCaCertificate(certs.m_cert[ForLoopback]);
            c.addCaCertificate(certs.m_cert[ForOtherName]);
            QSslConfiguration::setDefaultConfiguration(c);
        }
        ~Trusted() { QSslConfiguration::setDefaultConfiguration(m_before); }

    private:
        QSslConfiguration m_before;
    };

private:
    bool make(Which which, const QString &altName) {
        const QString key = m_dir.filePath(QStringLiteral("key%1.pem").arg(which));
        const QString cert = m_dir.filePath(QStringLiteral("cert%1.pem").arg(which));
        // "-nodes" leaves the key unencrypted, so it can be loaded below without a passphrase.
        const QStringList args{QStringLiteral("req"),
                               QStringLiteral("-x509"),
                               QStringLiteral("-newkey"),
                               QStringLiteral("ec"),
                               QStringLiteral("-pkeyopt"),
                               QStringLiteral("ec_paramgen_curve:prime256v1"),
                               QStringLiteral("-nodes"),
                               QStringLiteral("-days"),
                               QStringLiteral("2"),
                               QStringLiteral("-subj"),
                               QStringLiteral("/CN=quelta-test"),
                               QStringLiteral("-addext"),
                               altName,
                               QStringLiteral("-keyout"),
                               key,
                               QStringLiteral("-out"),
                               cert};
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), args);
        if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0) return false;
        QFile k(key), c(cert);
        if (!k.open(QIODevice::ReadOnly) || !c.open(QIODevice::ReadOnly)) return false;
        // The algorithm given here must match the "ec" key requested above, or the key comes out
        // null.
        m_key[which] = QSslKey(k.readAll(), QSsl::Ec);
        m_cert[which] = QSslCertificate(c.readAll());
        return !m_key[which].isNull() && !m_cert[which].isNull();
    }

    QTemporaryDir m_dir;
    QSslKey m_key[2];
    QSslCertificate m_cert[2];
    bool m_ok = false;
};

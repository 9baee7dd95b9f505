#pragma once

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// Accepts connections on a loopback port and never answers: every request to
// it runs into the client's own time-out.
class SilentServer {
public:
    SilentServer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (auto *s = m_server.nextPendingConnection())
                m_held.append(s);
        });
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    int connections() const { return static_cast<int>(m_held.size()); }

private:
    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_held;
};

// A loopback port where nothing listens (connections are refused).
inline quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

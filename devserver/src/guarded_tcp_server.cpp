#include "guarded_tcp_server.h"

#include <QTcpSocket>
#include <QTimer>

namespace devserver {

namespace {
constexpr const char *kUnanswered = "quelta_unanswered_bytes";
constexpr const char *kHeadSeen = "quelta_head_seen";
// Request line and headers on top of the body limit.
constexpr qint64 kHeadAllowance = 64 * 1024;
// How long a refused upload may go on sending before the connection is closed
// (reading it meanwhile lets the client see the 413 instead of a reset).
constexpr int kDrainMs = 1000;
} // namespace

GuardedTcpServer::GuardedTcpServer(qint64 maxBodyBytes, QObject *parent)
    : QTcpServer(parent), m_maxBody(maxBodyBytes) {}

void GuardedTcpServer::answered(QTcpSocket *socket) {
    socket->setProperty(kUnanswered, qint64(0));
    socket->setProperty(kHeadSeen, false);
}

void GuardedTcpServer::incomingConnection(qintptr descriptor) {
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    answered(socket);
    // Connected before the HTTP server's own slot, so it sees new bytes first.
    connect(socket, &QIODevice::readyRead, this, [this, socket] { inspect(socket); });
    addPendingConnection(socket);
}

void GuardedTcpServer::inspect(QTcpSocket *socket) {
    qint64 count = socket->property(kUnanswered).toLongLong();
    if (!socket->property(kHeadSeen).toBool()) {
        const QByteArray head = socket->peek(kHeadAllowance);
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end >= 0) {
            socket->setProperty(kHeadSeen, true);
            qint64 contentLength = 0;
            bool expectContinue = false;
            for (const QByteArray &line : head.left(end).split('\n')) {
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0) continue;
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                if (name == "content-length")
                    contentLength = value.toLongLong();
                else if (name == "expect")
                    expectContinue = value.compare("100-continue", Qt::CaseInsensitive) == 0;
            }
            if (contentLength > m_maxBody) {
                refuse(socket);
                return;
            }
            if (expectContinue) socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
    }
    count += socket->bytesAvailable();
    socket->setProperty(kUnanswered, count);
    if (count > m_maxBody + kHeadAllowance) refuse(socket);
}

void GuardedTcpServer::refuse(QTcpSocket *socket) {
    // The HTTP parser must not see this request at all.
    disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
    if (socket->isTransactionStarted()) socket->commitTransaction();
    socket->readAll();
    const QByteArray body =
        QByteArrayLiteral(R"({"detail":"Request body too large","code":"payload_too_large"})");
    socket->write("HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\nConnection: close\r\n"
                  "Content-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    connect(socket, &QIODevice::readyRead, socket, [socket] { socket->readAll(); });
    QTimer::singleShot(kDrainMs, socket, [socket] { socket->disconnectFromHost(); });
}

} // namespace devserver

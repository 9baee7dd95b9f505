#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QQueue>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <optional>

// A loopback HTTP peer at the byte level: it records every request exactly as
// it arrived and answers each with the next scripted raw answer, written in
// the pieces given (one piece per event-loop turn), so framing, split writes
// and closes are under the test's control. Given a TLS configuration it
// speaks https.
class RawServer {
public:
    struct Answer {
        QList<QByteArray> pieces;
        // Close the connection once the pieces are written.
        bool closeAfter = false;
        // Close the connection on this request without a byte of answer.
        bool dropRequest = false;
    };
    struct Request {
        QByteArray head; // request line and headers, up to the blank line
        QByteArray body;
        int connection = 0; // which accepted connection carried it (1, 2, …)
        QByteArray raw() const { return head + body; }
    };

    explicit RawServer(std::optional<QSslConfiguration> tls = std::nullopt) : m_tls(tls.has_value()) {
        if (tls) {
            m_server.reset(new TlsServer(*tls));
        } else {
            m_server.reset(new QTcpServer);
        }
        m_server->listen(QHostAddress::LocalHost, 0);
        QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), [this] {
            while (QTcpSocket *s = m_server->nextPendingConnection()) {
                const int id = ++m_connections;
                auto buffer = std::make_shared<QByteArray>();
                auto take = [this, s, id, buffer] {
                    *buffer += s->readAll();
                    serve(s, id, *buffer);
                };
                QObject::connect(s, &QTcpSocket::readyRead, s, take);
            }
        });
    }

    static Answer plain(QByteArray raw, bool closeAfter = false) {
        return Answer{{std::move(raw)}, closeAfter, false};
    }

    void script(Answer answer) { m_answers.enqueue(std::move(answer)); }
    QString url(const QString &path = QStringLiteral("/")) const {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(m_server->serverPort())
            .arg(path);
    }
    quint16 port() const { return m_server->serverPort(); }
    int connections() const { return m_connections; }

    QList<Request> requests;

private:
    // Hands over each connection at once and runs the server side of the
    // handshake on it.
    class TlsServer : public QTcpServer {
    public:
        explicit TlsServer(QSslConfiguration config) : m_config(std::move(config)) {}

    protected:
        void incomingConnection(qintptr handle) override {
            auto *s = new QSslSocket(this);
            s->setSslConfiguration(m_config);
            if (!s->setSocketDescriptor(handle)) {
                delete s;
                return;
            }
            addPendingConnection(s);
            s->startServerEncryption();
        }

    private:
        QSslConfiguration m_config;
    };

    void serve(QTcpSocket *s, int id, QByteArray &buffer) {
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0) return;
            Request r;
            r.head = buffer.left(end + 4);
            r.connection = id;
            qsizetype length = 0;
            for (const QByteArray &line : r.head.split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            if (buffer.size() < end + 4 + length) return;
            r.body = buffer.mid(end + 4, length);
            buffer.remove(0, end + 4 + length);
            requests.append(r);
            const Answer a = m_answers.isEmpty() ? plain("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
                                                 : m_answers.dequeue();
            if (a.dropRequest) {
                s->disconnectFromHost();
                return;
            }
            writePieces(QPointer<QTcpSocket>(s), a.pieces, a.closeAfter);
        }
    }

    static void writePieces(QPointer<QTcpSocket> s, QList<QByteArray> pieces, bool closeAfter) {
        if (!s) return;
        if (pieces.isEmpty()) {
            if (closeAfter) s->disconnectFromHost();
            return;
        }
        s->write(pieces.takeFirst());
        s->flush();
        QTimer::singleShot(1, s, [s, pieces, closeAfter] { writePieces(s, pieces, closeAfter); });
    }

    bool m_tls;
    std::unique_ptr<QTcpServer> m_server;
    QQueue<Answer> m_answers;
    int m_connections = 0;
};

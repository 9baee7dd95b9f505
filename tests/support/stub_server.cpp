/*
 * Answers HTTP requests from a list of scripted routes and keeps a record of them. QHttpServer
 * gets no routes of its own, so requests fall through to the missing-handler, which records, picks
 * a route and replies at once or from a timer. This runs on the event loop, so a test must keep
 * that loop turning while it waits.
 */
#include "support/stub_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {
QByteArray methodName(QHttpServerRequest::Method m) {
    switch (m) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    // Other methods match only routes registered with an empty method or "OTHER".
    default:
        return "OTHER";
    }
}
} // namespace

StubServer::StubServer() {
    m_server.setMissingHandler([this](const QHttpServerRequest &req, QHttpServerResponder &&responder) {
        Request r;
        r.method = methodName(req.method());
        r.path = req.url().path();
        r.query = req.url().query();
        for (const auto &h : req.headers()) {
            // A repeated header keeps its last value here, while headerOrder lists each
            // occurrence.
            r.headers.insert(h.first.toLower(), h.second);
            r.headerOrder.append(h.first.toLower());
        }
        r.body = req.body();
        // Recorded before routing, so unmatched requests count too and a handler already finds its
        // own request in the list.
        requests.append(r);

        Reply reply{404, R"({"detail":"not found"})"};
        // First match wins. The query is not compared: /a?x=1 matches a route for /a.
        for (const auto &route : m_routes) {
            if (route.path == r.path && (route.method.isEmpty() || route.method == r.method)) {
                reply = route.handler(r);
                break;
            }
        }
        // Guarded pointer, because the client may hang up and the socket be deleted before a
        // delayed reply is due.
        QPointer<QTcpSocket> socket = qobject_cast<QTcpSocket *>(responder.socket());
        auto respond = [socket, reply](QHttpServerResponder &resp) {
            if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
            if (reply.drop) {
                socket->abort();
                return;
            }
            resp.write(reply.body, reply.contentType,
                       static_cast<QHttpServerResponder::StatusCode>(reply.status));
        };
        if (reply.delayMs <= 0) {
            respond(responder);
            return;
        }
        // The responder can only be moved, so shared ownership keeps it alive until the timer
        // fires; other requests are served meanwhile.
        auto shared = std::make_shared<QHttpServerResponder>(std::move(responder));
        QTimer::singleShot(reply.delayMs, [shared, respond]() mutable { respond(*shared); });
    });
    // Port 0 lets the system pick a free one.
    m_port = m_server.listen(QHostAddress::LocalHost, 0);
}

StubServer::~StubServer() = default;

void StubServer::on(const QByteArray &method, const QString &path, Handler handler) {
    // Prepending makes the newest route override older ones for the same path.
    m_routes.prepend({method, path, std::move(handler)});
}

void StubServer::on(const QByteArray &method, const QString &path, Reply reply) {
    on(method, path, [reply](const Request &) { return reply; });
}

QString StubServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QList<StubServer::Request> StubServer::requestsTo(const QString &path) const {
    QList<Request> out;
    for (const auto &r : requests)
        if (r.path == path) out.append(r);
    return out;
}

/*
 * Answers requests from a route table that the constructor fills. handleRequest copies and
 * journals a request, wraps the way back in a Respond callback, applies size limit and planted
 * faults, then lets dispatch find the handler; send finally writes the HTTP text to the socket.
 * WebSocket upgrades branch off first: a refusal is parked in m_refusedUpgrades until
 * missingHandler sends it, while an accepted socket arrives in onNewWebSocket and is handed to
 * StatusSockets.
 */
#include "dev_server.h"

#include "guarded_tcp_server.h"
#include "status_sockets.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QTimer>
#include <QWebSocket>

#include <cstdio>

namespace devserver {

namespace {
// Once the journal holds more entries than this, the oldest are dropped.
constexpr int kJournalLimit = 2000;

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
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    // Methods without a case share this one name, which route matching, the journal and the
    // console then see.
    default:
        return "OTHER";
    }
}

// Secrets never reach the journal or the console.
QByteArray maskedBody(const QByteArray &body) {
    QJsonParseError pe;
    auto doc = QJsonDocument::fromJson(body, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) return body;
    auto o = doc.object();
    bool changed = false;
    for (const char *key : {"password", "current_password", "new_password"}) {
        if (o.contains(QLatin1String(key))) {
            o.insert(QLatin1String(key), QStringLiteral("***"));
            changed = true;
        }
    }
    // Without a masked key the original bytes go back, so spacing and key order stay as the client
    // sent them. A masked body is rewritten compactly, with its keys in QJsonObject's sorted
    // order.
    return changed ? QJsonDocument(o).toJson(QJsonDocument::Compact) : body;
}

QString printablePath(const Request &r) {
    if (r.query.isEmpty()) return r.path;
    QUrlQuery q = r.query;
    // The WebSocket client carries its access token in the query, so ?token=abc is printed as
    // ?token=***. The masked item moves to the end of the query.
    if (q.hasQueryItem(QStringLiteral("token"))) {
        q.removeAllQueryItems(QStringLiteral("token"));
        q.addQueryItem(QStringLiteral("token"), QStringLiteral("***"));
    }
    return r.path + QLatin1Char('?') + q.toString(QUrl::FullyEncoded);
}
} // namespace

DevServer::DevServer(World &world, bool quiet, QObject *parent)
    : QAbstractHttpServer(parent), m_world(world), m_quiet(quiet), m_sockets(new StatusSockets(world, this)) {
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &DevServer::onNewWebSocket);
    addSessionRoutes();
    addAccountRoutes();
    addVeldraRoutes();
    addQueltaRoutes();
    addZorvikRoutes();
    addSupportRoutes();
    addPublicRoutes();
    // Read once, at construction: switching the setting later would not add these routes.
    if (m_world.settings().controlApi) addControlRoutes();
}

DevServer::~DevServer() = default;

bool DevServer::listenOn(const QHostAddress &address, quint16 port, QString &error) {
    m_tcp = new GuardedTcpServer(m_world.settings().maxBodyBytes, this);
    if (!m_tcp->listen(address, port)) {
        error = m_tcp->errorString();
        return false;
    }
    // Read back from the socket because a requested port of 0 lets the system choose one.
    m_port = m_tcp->serverPort();
    bind(m_tcp);
    return true;
}

void DevServer::shutdown() {
    m_sockets->closeAll(-1, int(QWebSocketProtocol::CloseCodeGoingAway), QStringLiteral("server stopping"));
    // m_tcp stays null until listenOn has been called, so shutdown also works on a server that
    // never listened.
    if (m_tcp) m_tcp->close();
}

// The anchors make a pattern cover the whole path, so "/a/(\\d+)/" matches /a/12/ but not
// /a/12/b/. Its capture groups become the request's params. Routes are tried in the order they are
// added, so a narrow pattern must be registered before a broader one of the same method.
void DevServer::route(const char *method, const QString &pattern, Handler h) {
    m_routes.append(Route{QByteArray(method),
                          QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$')), std::move(h)});
}

void DevServer::route(const char *method, const QString &pattern, SyncHandler h) {
    route(method, pattern, Handler([h = std::move(h)](Request &r, Respond respond) { respond(h(r)); }));
}

void DevServer::authed(const char *method, const QString &pattern, AccountHandler h, Gate gate) {
    // Wraps a handler that returns its Reply into one that responds at once, so the token and gate
    // checks exist only in authedAsync.
    authedAsync(
        method, pattern, [h = std::move(h)](Request &r, Account &a, Respond respond) { respond(h(r, a)); },
        gate);
}

void DevServer::authedAsync(const char *method, const QString &pattern, AsyncAccountHandler h, Gate gate) {
    route(method, pattern, Handler([this, h = std::move(h), gate](Request &r, Respond respond) {
              Reply error;
              Account *a = authenticate(r, error);
              if (!a) return respond(error);
              // The gate comes after the token check, so a caller without a valid token gets 401
              // and learns no account state.
              if (gate == Gate::planService && !a->blockingCode().isEmpty()) return respond(blocked(*a));
              // Both references are meant for the duration of this call. The Request lives in
              // dispatch's frame, so a handler that responds later must copy what it needs from it
              // before returning.
              h(r, *a, std::move(respond));
          }));
}

// Returns null with `error` filled in, or the account with `error` left untouched. The three
// failures share status 401 but have different codes, so a client can tell a missing header from a
// malformed or rejected token.
Account *DevServer::authenticate(const Request &r, Reply &error) {
    const QByteArray auth = r.header("authorization");
    if (auth.isEmpty()) {
        error = Reply::error(401, QStringLiteral("Authentication credentials were not provided."),
                             QStringLiteral("not_authenticated"));
        return nullptr;
    }
    if (!auth.startsWith("Bearer ")) {
        error = Reply::error(401, QStringLiteral("Authorization header must be \"Bearer <token>\"."),
                             QStringLiteral("bad_authorization_header"));
        return nullptr;
    }
    // Skips the seven characters of "Bearer ", whose case and single space were checked above.
    Account *a = m_world.accountForAccess(QString::fromLatin1(auth.mid(7)));
    if (!a) {
        error = Reply::error(401, QStringLiteral("Given token not valid for any token type"),
                             QStringLiteral("token_not_valid"));
        return nullptr;
    }
    return a;
}

Reply DevServer::blocked(const Account &a) {
    // Called for accounts whose blocking code is not empty. A code other than the two named here
    // gets the subscription text, while the code itself is passed on unchanged.
    const QString code = a.blockingCode();
    QString message;
    if (code == QLatin1String("account_suspended"))
        message = QStringLiteral("This account is suspended.");
    else if (code == QLatin1String("email_not_verified"))
        message = QStringLiteral("Confirm your e-mail address first.");
    else
        message = QStringLiteral("The subscription is not active.");
    return Reply::json(403, QJsonObject{{QStringLiteral("code"), code},
                                        {QStringLiteral("detail"), message},
                                        {QStringLiteral("message"), message}});
}

Reply DevServer::listReply(const Request &r, const Account &a, const QJsonArray &items) {
    // Clients get a bare array unless the account is set to paginate or the query names page or
    // page_size. Either parameter alone is enough; the other then takes its default.
    const bool paged = a.paginateLists || r.query.hasQueryItem(QStringLiteral("page")) ||
                       r.query.hasQueryItem(QStringLiteral("page_size"));
    if (!paged) return Reply::json(200, items);
    bool ok1 = true, ok2 = true;
    const int page = r.query.hasQueryItem(QStringLiteral("page"))
                         ? r.query.queryItemValue(QStringLiteral("page")).toInt(&ok1)
                         : 1;
    const int size = r.query.hasQueryItem(QStringLiteral("page_size"))
                         ? r.query.queryItemValue(QStringLiteral("page_size")).toInt(&ok2)
                         : a.pageSize;
    // Text that is not an integer fails through ok1 or ok2, and the upper bound of 1000 is refused
    // with the same message.
    if (!ok1 || !ok2 || page < 1 || size < 1 || size > 1000)
        return Reply::error(400, QStringLiteral("page and page_size must be positive integers"),
                            QStringLiteral("invalid"));
    // Widened before multiplying, because page times size can exceed the range of int.
    const qsizetype from = qsizetype(page - 1) * size;
    // Page 1 of an empty list is valid and gives empty results. With 45 items and size 20, page 3
    // starts at 40 and holds five items with a null next link, while page 4 would start at 60 and
    // gets 404.
    if (from > 0 && from >= items.size())
        return Reply::error(404, QStringLiteral("Invalid page."), QStringLiteral("not_found"));
    QJsonArray results;
    for (qsizetype i = from; i < items.size() && i < from + size; ++i)
        results.append(items.at(i));
    // The links are paths without a host, and of the query they carry only page and page_size.
    auto pageUrl = [&](int p) {
        return QJsonValue(QStringLiteral("%1?page=%2&page_size=%3").arg(r.path).arg(p).arg(size));
    };
    return Reply::json(
        200,
        QJsonObject{{QStringLiteral("count"), items.size()},
                    {QStringLiteral("next"), from + size < items.size() ? pageUrl(page + 1) : QJsonValue()},
                    {QStringLiteral("previous"), page > 1 ? pageUrl(page - 1) : QJsonValue()},
                    {QStringLiteral("results"), results}});
}

// Takes the request apart into values of our own, because handlers and delayed faults can run
// after handleRequest has returned, when the Qt request object may no longer hold this request.
Request DevServer::copyRequest(const QHttpServerRequest &request) {
    Request r;
    r.method = methodName(request.method());
    r.path = request.url().path();
    r.query = request.query();
    r.headers = request.headers();
    r.body = request.body();
    r.peer = request.remoteAddress();
    return r;
}

bool DevServer::isControlPath(const QString &path) const {
    return m_world.settings().controlApi && path.startsWith(m_world.settings().controlPrefix);
}

void DevServer::journal(const Request &r) {
    // Control calls are left out so that a test reading the journal finds the traffic of the
    // client and not its own. With the control API off, isControlPath is false and such paths are
    // recorded like others.
    if (isControlPath(r.path)) return;
    QJsonArray headers;
    for (const auto &h : r.headers)
        headers.append(QJsonArray{QString::fromLatin1(h.first), QString::fromLatin1(h.second)});
    QJsonObject entry{{QStringLiteral("method"), QString::fromLatin1(r.method)},
                      {QStringLiteral("path"), r.path},
                      {QStringLiteral("query"), r.query.toString(QUrl::FullyDecoded)},
                      {QStringLiteral("headers"), headers},
                      {QStringLiteral("body"), QString::fromUtf8(maskedBody(r.body))},
                      {QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
    m_journal.append(entry);
    while (m_journal.size() > kJournalLimit)
        m_journal.removeFirst();
}

bool DevServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) {
    Request r = copyRequest(request);
    // Upgrades leave here, before the journal and the body limit, and take their faults in
    // handleUpgrade.
    if (r.header("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) return handleUpgrade(r, socket);

    journal(r);
    // Becomes null when the socket is destroyed, which lets send notice a client that left before
    // a late answer.
    const QPointer<QTcpSocket> guard(socket);
    // Without this header the connection stays open for the next request.
    const bool closeAfter = r.header("connection").compare("close", Qt::CaseInsensitive) == 0;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    const QByteArray method = r.method;
    const QString shown = printablePath(r);
    // Holds copies of all it needs, since it may be called long after this function has returned.
    // The time it prints runs from here to the answer, so it includes a planted delay.
    Respond respond = [this, guard, closeAfter, clock, method, shown](Reply reply) {
        if (!m_quiet)
            std::fprintf(stderr, "%s %s -> %s (%lld ms)\n", method.constData(), qPrintable(shown),
                         reply.closeConnection ? "closed" : QByteArray::number(reply.status).constData(),
                         static_cast<long long>(clock->elapsed()));
        send(guard, reply, closeAfter);
    };

    // The request is already in the journal at this point, so a refused upload can still be seen
    // there, with its body.
    if (r.body.size() > m_world.settings().maxBodyBytes) {
        respond(
            Reply::error(413, QStringLiteral("Request body too large"), QStringLiteral("payload_too_large")));
        return true;
    }
    // Faults never apply to control paths, so a rule that matches broadly cannot lock a test out
    // of the API that manages the rules.
    if (!isControlPath(r.path)) {
        if (auto fault = m_faults.take(r.method, r.path)) {
            Reply planted;
            planted.status = fault->status;
            planted.body = fault->body;
            planted.contentType = fault->contentType;
            planted.closeConnection = fault->close;
            // A fault with status 503 answers by itself, and one with close drops the connection.
            // With status 0 and no close the real handler still runs, and the fault only delays or
            // transforms: delayMs 2000 alone gives the normal reply two seconds late.
            const bool answerItself = fault->status != 0 || fault->close;
            const FaultRule rule = *fault;
            // Captures the rule and request by value because the timer may run it after the locals
            // are gone. It is mutable so that the request can be moved into dispatch.
            auto act = [this, r, respond, planted, answerItself, rule]() mutable {
                if (answerItself)
                    respond(planted);
                else if (!rule.transform.isEmpty())
                    dispatch(std::move(r), [respond, rule](Reply reply) {
                        respond(FaultRules::transformed(rule, std::move(reply)));
                    });
                else
                    dispatch(std::move(r), respond);
            };
            if (fault->delayMs > 0)
                QTimer::singleShot(fault->delayMs, this, act);
            else
                act();
            return true;
        }
    }
    dispatch(std::move(r), std::move(respond));
    return true;
}

void DevServer::dispatch(Request r, Respond respond) {
    QStringList allowed;
    // The first route matching both path and method wins. A route that matches only the path is
    // remembered for the Allow header and the search goes on, since the same path may be
    // registered again with another method.
    for (const auto &route : std::as_const(m_routes)) {
        const auto m = route.pattern.match(r.path);
        if (!m.hasMatch()) continue;
        if (route.method != r.method) {
            allowed.append(QString::fromLatin1(route.method));
            continue;
        }
        // Element 0 is the whole match, so it is dropped and params start at the first capture
        // group.
        r.params = m.capturedTexts().mid(1);
        // Covers what a handler throws before it returns; work it has put off to a later event
        // runs outside this block.
        try {
            route.handler(r, respond);
        } catch (const std::exception &e) {
            // A handler bug must cost one request, not the server.
            respond(Reply::error(500, QStringLiteral("Internal error: %1").arg(QString::fromUtf8(e.what())),
                                 QStringLiteral("internal_error")));
        }
        return;
    }
    // With GET and POST registered for a path, a DELETE gets 405 and "Allow: GET, POST". The 404
    // below is left for paths that no pattern matches.
    if (!allowed.isEmpty()) {
        Reply reply =
            Reply::error(405, QStringLiteral("Method \"%1\" not allowed.").arg(QString::fromLatin1(r.method)),
                         QStringLiteral("method_not_allowed"));
        reply.headers.append({"Allow", allowed.join(QStringLiteral(", ")).toLatin1()});
        respond(reply);
        return;
    }
    respond(Reply::error(404, QStringLiteral("Not found."), QStringLiteral("not_found")));
}

void DevServer::send(const QPointer<QTcpSocket> &socket, const Reply &reply, bool closeAfter) {
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return; // the client went away meanwhile
    // Placed before the close branch so that the TCP server is told about requests that end in
    // abort() as well.
    GuardedTcpServer::answered(socket);
    if (reply.closeConnection) {
        // Drops the connection without a status line and discards unsent data, which the client
        // sees as a network failure.
        socket->abort();
        return;
    }
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    // These statuses have no body in HTTP. Bytes sent after the header would be taken for the
    // start of the next response on a connection that stays open.
    const bool noBody = reply.status == 204 || reply.status == 304 || reply.status < 200;
    if (!noBody && !reply.contentType.isEmpty()) out += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto &h : reply.headers)
        out += h.first + ": " + h.second + "\r\n";
    if (!noBody) out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    if (closeAfter) out += "Connection: close\r\n";
    out += "\r\n";
    if (!noBody) out += reply.body;
    socket->write(out);
    // Unlike abort(), this lets the written reply drain before the connection closes.
    if (closeAfter) socket->disconnectFromHost();
}

bool DevServer::handleUpgrade(const Request &r, QTcpSocket *socket) {
    // Refusals answer from missingHandler(), which the server calls when we return false.
    if (r.path != QLatin1String("/ws/zorvik_status/")) {
        m_refusedUpgrades.insert(
            socket, Reply::error(404, QStringLiteral("Not found."), QStringLiteral("not_found")));
        return false;
    }
    if (auto fault = m_faults.take("GET", r.path)) {
        Reply planted;
        // A refused upgrade needs a status to send, so a fault that leaves it at 0 is answered
        // with 503.
        planted.status = fault->status ? fault->status : 503;
        planted.body = fault->body;
        planted.closeConnection = fault->close;
        m_refusedUpgrades.insert(socket, planted);
        return false;
    }
    const QString token = r.query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    // An empty or absent token is refused without asking the world for an account.
    Account *a = token.isEmpty() ? nullptr : m_world.accountForAccess(token);
    if (!a) {
        m_refusedUpgrades.insert(socket,
                                 Reply::error(401, QStringLiteral("Given token not valid for any token type"),
                                              QStringLiteral("token_not_valid")));
        return false;
    }
    if (!m_quiet) std::fprintf(stderr, "GET %s -> websocket\n", qPrintable(printablePath(r)));
    return true; // nothing written: the WebSocket server takes the socket over
}

void DevServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) {
    // take() also removes the entry, so a later socket at the same address cannot inherit an old
    // refusal.
    Reply reply = m_refusedUpgrades.take(socket);
    // An empty 200 that does not close is read as "no refusal stored" and becomes the plain 404.
    if (reply.body.isEmpty() && reply.status == 200 && !reply.closeConnection)
        reply = Reply::error(404, QStringLiteral("Not found."), QStringLiteral("not_found"));
    if (!m_quiet)
        std::fprintf(stderr, "%s %s -> %d (refused upgrade)\n", methodName(request.method()).constData(),
                     qPrintable(request.url().path()), reply.status);
    send(QPointer<QTcpSocket>(socket), reply, true);
}

void DevServer::onNewWebSocket() {
    // Empties the whole queue, as more than one connection may be pending when the signal is
    // handled.
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> ws = nextPendingWebSocketConnection();
        if (!ws) continue;
        // The upgrade route let it through, but check the token again: the
        // socket must never outlive a refusal.
        const QUrlQuery q(ws->requestUrl());
        const QString token = q.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
        Account *a = token.isEmpty() ? nullptr : m_world.accountForAccess(token);
        if (!a) {
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("token not valid"));
            // Letting the unique_ptr delete the socket here would destroy it before the close
            // frame could leave. deleteLater puts that off until control is back in the event
            // loop.
            ws.release()->deleteLater();
            continue;
        }
        // Ownership passes to the StatusSockets object, which is given the account's id and not
        // the pointer.
        m_sockets->accept(std::move(ws), a->id);
    }
}

} // namespace devserver

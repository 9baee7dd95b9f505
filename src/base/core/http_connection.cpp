#include "core/http_connection.h"

#include "core/durations.h"
#include "core/errors.h"
#include "core/http_response_parser.h"

#include <QCoreApplication>
#include <QHash>
#include <QHostInfo>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

void SocketDisposer::operator()(QAbstractSocket *socket) const {
    socket->abort();
    socket->deleteLater();
}

namespace {
void dispose(QAbstractSocket *socket) {
    if (socket) SocketDisposer{}(socket);
}

HttpHostLookup::Answer &lookupForTests() {
    static HttpHostLookup::Answer answer;
    return answer;
}
} // namespace

void SocketNews::await_suspend(std::coroutine_handle<> waiter) {
    State *state = m_state.get();
    QObject *context = &state->context;
    auto wake = [state, context, waiter](bool timedOut) {
        if (state->woken) return;
        state->woken = true;
        state->timedOut = timedOut;
        QMetaObject::invokeMethod(
            context, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    };
    auto news = [wake] { wake(false); };
    for (QAbstractSocket *socket : std::as_const(m_sockets)) {
        QObject::connect(socket, &QIODevice::readyRead, context, news);
        QObject::connect(socket, &QAbstractSocket::connected, context, news);
        QObject::connect(socket, &QAbstractSocket::disconnected, context, news);
        QObject::connect(socket, &QAbstractSocket::errorOccurred, context, news);
        if (auto *tls = qobject_cast<QSslSocket *>(socket))
            QObject::connect(tls, &QSslSocket::encrypted, context, news);
    }
    if (!m_deadline.isForever()) {
        const auto left = std::chrono::milliseconds(qMax<qint64>(0, m_deadline.remainingTime()));
        QTimer::singleShot(left, Qt::PreciseTimer, context, [wake] { wake(true); });
    }
}

// --- kept connections -------------------------------------------------------

namespace {
// Every request statistics tick (2 s) and most screens talk to one back end,
// so a handful per origin is plenty. Servers close idle connections after a
// while (often 5–60 s); one older than this is not worth trying.
constexpr int kMaxIdlePerOrigin = 4;
constexpr std::chrono::milliseconds kIdleLife{30000};
// Taken off the idle time a server announces: its clock started when it sent
// the answer, and a request must arrive well before it closes.
constexpr std::chrono::milliseconds kServerIdleMargin{1000};

struct Idle {
    QPointer<QAbstractSocket> socket;
    QDeadlineTimer expires;
};

// The client makes its requests from the UI thread only, so one plain table.
struct Pool {
    QHash<QString, QList<Idle>> idle;
    quint64 generation = 0;
};

Pool &pool() {
    static Pool p;
    return p;
}
} // namespace

SocketPtr HttpKeptConnections::take(const QString &origin) {
    const auto found = pool().idle.find(origin);
    if (found == pool().idle.end()) return {};
    QList<Idle> &list = *found;
    while (!list.isEmpty()) {
        const Idle entry = list.takeLast(); // the most recently used is the most likely alive
        SocketPtr socket(entry.socket.data());
        if (!socket) continue;
        socket->setParent(nullptr);
        // Bytes on an idle connection are no answer to anything: drop it.
        if (!entry.expires.hasExpired() && socket->state() == QAbstractSocket::ConnectedState &&
            socket->bytesAvailable() == 0)
            return socket;
    }
    return {};
}

void HttpKeptConnections::keep(const QString &origin, SocketPtr socket, quint64 openedIn,
                               std::chrono::milliseconds idleLife) {
    if (openedIn != pool().generation || !QCoreApplication::instance() || idleLife.count() <= 0) return;
    QList<Idle> &list = pool().idle[origin];
    if (list.size() >= kMaxIdlePerOrigin) dispose(list.takeFirst().socket.data());
    // Idle sockets belong to the application, so they go with it at exit.
    socket->setParent(QCoreApplication::instance());
    list.append(Idle{socket.release(), QDeadlineTimer(idleLife)});
}

std::chrono::milliseconds HttpKeptConnections::idleLifeFor(const HttpHeaders &answerHeaders) {
    // "Keep-Alive: timeout=5, max=100"; parameters in any case and order.
    const QByteArray value = answerHeaders.valueOf("Keep-Alive");
    for (const QByteArray &part : value.split(',')) {
        const QByteArray item = part.trimmed();
        const qsizetype eq = item.indexOf('=');
        if (eq < 0 || item.left(eq).trimmed().toLower() != "timeout") continue;
        bool ok = false;
        const qint64 seconds = item.mid(eq + 1).trimmed().toLongLong(&ok);
        if (!ok || seconds < 0) break; // unreadable: our own limit
        const std::chrono::milliseconds announced = std::chrono::seconds(seconds) - kServerIdleMargin;
        return std::max(std::chrono::milliseconds(0), std::min(kIdleLife, announced));
    }
    return kIdleLife;
}

quint64 HttpKeptConnections::generation() {
    return pool().generation;
}

void HttpKeptConnections::forget() {
    ++pool().generation;
    for (QList<Idle> &list : pool().idle)
        for (const Idle &entry : list)
            dispose(entry.socket.data());
    pool().idle.clear();
}

bool repeatableRequest(const QByteArray &method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE" || method == "PUT";
}

QList<QHostAddress> interleavedAddresses(const QList<QHostAddress> &resolved) {
    if (resolved.isEmpty()) return {};
    const auto family = [](const QHostAddress &a) { return a.protocol(); };
    const QAbstractSocket::NetworkLayerProtocol first = family(resolved.first());
    QList<QHostAddress> firstFamily, otherFamily;
    for (const QHostAddress &a : resolved)
        (family(a) == first ? firstFamily : otherFamily).append(a);
    QList<QHostAddress> out;
    for (qsizetype i = 0; i < qMax(firstFamily.size(), otherFamily.size()); ++i) {
        if (i < firstFamily.size()) out.append(firstFamily[i]);
        if (i < otherFamily.size()) out.append(otherFamily[i]);
    }
    return out;
}

void HttpHostLookup::replaceForTests(Answer answer) {
    lookupForTests() = std::move(answer);
}

QString httpOrigin(const QUrl &url) {
    const bool tls = url.scheme() == QLatin1String("https");
    return QStringLiteral("%1://%2:%3").arg(url.scheme(), url.host()).arg(url.port(tls ? 443 : 80));
}

// --- one exchange -----------------------------------------------------------

namespace {
QString socketFailure(const QAbstractSocket &socket, const QUrl &url) {
    const QString host = url.host();
    const QString detail = socket.errorString();
    switch (socket.error()) {
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("SocketException: Failed host lookup: '%1' (%2)").arg(host, detail);
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("SocketException: Connection refused (address: %1, port: %2)")
            .arg(host)
            .arg(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("SocketException: Connection closed by remote host (%1)").arg(host);
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QStringLiteral("HandshakeException: %1").arg(detail);
    default:
        break;
    }
    if (detail.contains(QLatin1String("unreachable"), Qt::CaseInsensitive))
        return QStringLiteral("SocketException: Network is unreachable (%1)").arg(detail);
    return QStringLiteral("SocketException: %1 (%2)").arg(detail, host);
}

// Header names are tokens and values stay on their line: a value that
// carries a line break (a token read from a server, say) must not add
// headers or a second request of its own.
bool validField(const QByteArray &name, const QByteArray &value) {
    if (name.isEmpty()) return false;
    for (char c : name)
        if (c <= ' ' || c == ':' || c == 0x7f) return false;
    for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

bool carriesBody(const QByteArray &method) {
    return method == "POST" || method == "PUT" || method == "PATCH";
}

// Exactly what the caller gave, in its order, after the request line and
// Host; only the framing is added (a body's length).
QByteArray requestBytes(const QByteArray &method, const QUrl &url, const HttpHeaders &headers,
                        const QByteArray &body) {
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) target = "/";
    if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) host = '[' + host + ']';
    const bool tls = url.scheme() == QLatin1String("https");
    if (url.port() != -1 && url.port() != (tls ? 443 : 80)) host += ':' + QByteArray::number(url.port());

    QByteArray out = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto &[name, value] : headers) {
        if (!validField(name, value))
            throw AppException(QStringLiteral("HttpException: invalid request header \"%1\"")
                                   .arg(QString::fromLatin1(name.left(40))));
        out += name + ": " + value + "\r\n";
    }
    // POST, PUT and PATCH say their length even when empty: some servers
    // refuse them (411) otherwise.
    if (!body.isEmpty() || carriesBody(method))
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

// Resumes the awaiting coroutine with the resolver's answer (the addresses,
// or its reason for none), or with nothing when the deadline passes first;
// the lookup still running then is abandoned.
class HostLookup {
public:
    HostLookup(QString host, QDeadlineTimer deadline)
        : m_host(std::move(host)), m_deadline(deadline), m_state(std::make_shared<State>()) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
        State *state = m_state.get();
        QObject *context = &state->context;
        auto done = [state, context, waiter](std::optional<QHostInfo> info) {
            if (state->done) return;
            state->done = true;
            if (state->lookupId >= 0 && !info) QHostInfo::abortHostLookup(state->lookupId);
            state->info = std::move(info);
            QMetaObject::invokeMethod(
                context, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        };
        state->lookupId =
            QHostInfo::lookupHost(m_host, context, [done](const QHostInfo &info) { done(info); });
        if (!m_deadline.isForever()) {
            const auto left = std::chrono::milliseconds(qMax<qint64>(0, m_deadline.remainingTime()));
            QTimer::singleShot(left, Qt::PreciseTimer, context, [done] { done(std::nullopt); });
        }
    }
    // Absent: the deadline passed.
    std::optional<QHostInfo> await_resume() const { return m_state->info; }

private:
    struct State {
        QObject context;
        int lookupId = -1;
        bool done = false;
        std::optional<QHostInfo> info;
    };
    QString m_host;
    QDeadlineTimer m_deadline;
    std::shared_ptr<State> m_state;
};

QCoro::Task<QList<QHostAddress>> resolve(QUrl url, QDeadlineTimer deadline, QString timeoutMessage) {
    const QString host = url.host();
    const QHostAddress literal(host);
    if (!literal.isNull()) co_return QList<QHostAddress>{literal};
    const auto failed = [&host](const QString &detail) {
        return AppException(
            QStringLiteral("SocketException: Failed host lookup: '%1' (%2)").arg(host, detail));
    };
    if (lookupForTests()) {
        QList<QHostAddress> answer = lookupForTests()(host);
        if (answer.isEmpty()) throw failed(QStringLiteral("Host not found"));
        co_return answer;
    }
    HostLookup lookup(host, deadline);
    const std::optional<QHostInfo> info = co_await lookup;
    if (!info) throw AppException(timeoutMessage);
    if (info->error() != QHostInfo::NoError || info->addresses().isEmpty())
        throw failed(info->error() != QHostInfo::NoError ? info->errorString()
                                                         : QStringLiteral("Host not found"));
    co_return info->addresses();
}

// One connection attempt to one address of the URL's host.
SocketPtr startConnectAttempt(const QString &address, quint16 port, const QUrl &url, bool tls) {
    SocketPtr socket;
    if (tls) {
        auto *secure = new QSslSocket;
        socket.reset(secure);
        // System CAs are QSslSocket's default; the certificate is
        // checked against (and SNI names) the URL's host, not the
        // address connected to.
        secure->connectToHostEncrypted(address, port, url.host());
    } else {
        socket.reset(new QTcpSocket);
        socket->connectToHost(address, port);
    }
    return socket;
}

// The TLS handshake on the connection that won, within the request's bound.
QCoro::Task<void> awaitTlsHandshake(QSslSocket *secure, QUrl url, QDeadlineTimer deadline,
                                    QString timeoutMessage) {
    while (!secure->isEncrypted()) {
        if (secure->state() == QAbstractSocket::UnconnectedState)
            throw AppException(socketFailure(*secure, url));
        SocketNews news(secure, deadline);
        const bool inTime = co_await news;
        if (!inTime) throw AppException(timeoutMessage);
    }
}

// Happy Eyeballs (RFC 8305): the addresses are tried in interleaved order, a
// new attempt starting every stagger (at once when the previous attempt
// failed) while the earlier ones go on; the first TCP connection wins and the
// others are abandoned. An attempt gives up after its own time-out when
// there is another address to move on to, so a silent address never holds
// the whole request's bound. For https the TLS handshake runs on the winner
// only.
QCoro::Task<SocketPtr> openConnection(QUrl url, QDeadlineTimer deadline, QString timeoutMessage) {
    const bool tls = url.scheme() == QLatin1String("https");
    const quint16 port = quint16(url.port(tls ? 443 : 80));
    if (tls && !QSslSocket::supportsSsl())
        throw AppException(QStringLiteral("HandshakeException: TLS is not available on this system"));
    const QList<QHostAddress> addresses =
        interleavedAddresses(co_await resolve(url, deadline, timeoutMessage));
    const auto attemptLimit = Durations::get().httpConnectAttempt;

    struct Attempt {
        SocketPtr socket;
        QDeadlineTimer givesUp;
    };
    std::vector<Attempt> running;
    qsizetype next = 0;
    // An attempt gives up only for another address or another attempt under
    // way; the last one left runs until the request's bound, as there is
    // nothing to gain from failing sooner.
    const auto othersLeft = [&](std::size_t runningNow) { return next < addresses.size() || runningNow > 1; };
    QDeadlineTimer nextStarts(0);
    QString failure;
    SocketPtr winner;
    while (!winner) {
        if (next < addresses.size() && (running.empty() || nextStarts.hasExpired())) {
            SocketPtr socket = startConnectAttempt(addresses[next++].toString(), port, url, tls);
            running.push_back(Attempt{std::move(socket), QDeadlineTimer(attemptLimit, Qt::PreciseTimer)});
            nextStarts = QDeadlineTimer(Durations::get().httpConnectStagger, Qt::PreciseTimer);
        }
        for (auto it = running.begin(); it != running.end();) {
            QAbstractSocket &socket = *it->socket;
            if (socket.state() == QAbstractSocket::ConnectedState) {
                winner = std::move(it->socket);
                break;
            }
            const bool failed = socket.state() == QAbstractSocket::UnconnectedState;
            if (!failed && !(it->givesUp.hasExpired() && othersLeft(running.size()))) {
                ++it;
                continue;
            }
            failure = failed ? socketFailure(socket, url)
                             : QStringLiteral("TimeoutException: connect timeout after %1 ms (address: %2, "
                                              "port: %3)")
                                   .arg(attemptLimit.count())
                                   .arg(url.host())
                                   .arg(port);
            it = running.erase(it);
            // A failed attempt hands over to the next address at once.
            nextStarts = QDeadlineTimer(0);
        }
        if (winner) break;
        if (running.empty() && next == addresses.size()) throw AppException(failure);
        if (running.empty() || (next < addresses.size() && nextStarts.hasExpired())) continue;
        // Wake for news from any attempt, the next start, an attempt's own
        // time-out or the request's bound, whichever comes first.
        QDeadlineTimer wake = deadline;
        if (next < addresses.size()) wake = std::min(wake, nextStarts);
        QList<QAbstractSocket *> sockets;
        for (const Attempt &a : running) {
            sockets.append(a.socket.get());
            if (othersLeft(running.size())) wake = std::min(wake, a.givesUp);
        }
        SocketNews news(sockets, wake);
        co_await news;
        if (deadline.hasExpired()) throw AppException(timeoutMessage);
    }
    running.clear(); // the losers are abandoned here

    if (auto *secure = qobject_cast<QSslSocket *>(winner.get()))
        co_await awaitTlsHandshake(secure, url, deadline, timeoutMessage);
    winner->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    co_return winner;
}

QString parserFailure(const HttpResponseParser &parser, const QAbstractSocket &socket, const QUrl &url) {
    switch (parser.failure()) {
    case HttpResponseParser::Failure::TooLarge:
        return QStringLiteral("HttpException: response body too large (%1)").arg(url.host());
    case HttpResponseParser::Failure::Truncated:
        if (socket.error() != QAbstractSocket::RemoteHostClosedError &&
            socket.error() != QAbstractSocket::UnknownSocketError)
            return socketFailure(socket, url);
        return QStringLiteral("SocketException: Connection closed by remote host (%1)").arg(url.host());
    default:
        return QStringLiteral("HttpException: invalid answer from %1 (%2)")
            .arg(url.host(), parser.failureDetail());
    }
}
} // namespace

QCoro::Task<HttpResponse> httpExchange(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body,
                                       QDeadlineTimer deadline, QString timeoutMessage) {
    const QByteArray request = requestBytes(method, url, headers, body);
    const QString origin = httpOrigin(url);
    // A request that must not reach the server twice never meets a kept
    // connection: a fresh one that closes without an answer is a failure the
    // caller sees, and only the caller knows whether trying again is right.
    const bool repeatable = repeatableRequest(method);
    for (int attempt = 0;; ++attempt) {
        const quint64 generation = HttpKeptConnections::generation();
        SocketPtr socket = attempt == 0 && repeatable ? HttpKeptConnections::take(origin) : SocketPtr();
        const bool reused = bool(socket);
        if (!socket) {
            SocketPtr fresh = co_await openConnection(url, deadline, timeoutMessage);
            socket = std::move(fresh);
        }
        socket->write(request);

        HttpResponseParser parser(method == "HEAD", Http::kMaxBodyBytes);
        HttpResponseParser::Result result = HttpResponseParser::Result::NeedMore;
        for (;;) {
            result = parser.feed(socket->readAll());
            if (result != HttpResponseParser::Result::NeedMore) break;
            // Whatever arrived before a close was read above.
            if (socket->state() != QAbstractSocket::ConnectedState) {
                result = parser.closed();
                break;
            }
            SocketNews news(socket.get(), deadline);
            const bool inTime = co_await news;
            if (!inTime) throw AppException(timeoutMessage);
        }
        if (result == HttpResponseParser::Result::Failed) {
            const bool staleKept = reused && parser.failure() == HttpResponseParser::Failure::Truncated &&
                                   parser.nothingReceived();
            if (staleKept) continue;
            QString failure = parserFailure(parser, *socket, url);
            if (!repeatable && parser.nothingReceived())
                failure += QStringLiteral(": %1 not sent again, the server may have acted on it")
                               .arg(QString::fromLatin1(method));
            throw AppException(failure);
        }
        HttpResponse res;
        res.status = parser.status();
        res.headers = parser.headers();
        res.body = parser.takeBody();
        res.url = url;
        if (parser.reusable() && socket->state() == QAbstractSocket::ConnectedState &&
            socket->bytesAvailable() == 0)
            HttpKeptConnections::keep(origin, std::move(socket), generation,
                                      HttpKeptConnections::idleLifeFor(res.headers));
        co_return res;
    }
}

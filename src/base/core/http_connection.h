#pragma once

#include "core/http.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

// The pieces under `Http::send`: one request and its answer on a connection,
// the connections kept alive between requests, and the one wait everything is
// built on.

// Ends a socket that nobody uses any more. deleteLater: it may still be
// delivering the signal that woke us.
struct SocketDisposer {
    void operator()(QAbstractSocket *socket) const;
};
using SocketPtr = std::unique_ptr<QAbstractSocket, SocketDisposer>;

// Resumes the awaiting coroutine when the socket has news (bytes to read, a
// connect or handshake done, an error, a close) or the deadline passes; true
// unless it was the deadline. Always name it before awaiting it.
//
// Not QCoro's signal awaiter: readyRead can fire twice before the first wake
// is delivered, and that awaiter (0.8) crashes on it. Here the first signal
// wins and the rest are ignored; the wake is queued, so the coroutine never
// runs inside a socket's signal (it may delete that socket).
class SocketNews {
public:
    SocketNews(QAbstractSocket *socket, QDeadlineTimer deadline)
        : m_sockets{socket}, m_deadline(deadline), m_state(std::make_shared<State>()) {}
    // News from any of `sockets` (the connects racing for one request).
    SocketNews(QList<QAbstractSocket *> sockets, QDeadlineTimer deadline)
        : m_sockets(std::move(sockets)), m_deadline(deadline), m_state(std::make_shared<State>()) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter);
    bool await_resume() const noexcept { return !m_state->timedOut; }

private:
    // Shared, because the coroutine machinery may hold a copy of the awaiter.
    struct State {
        QObject context; // owns the connections; they go with the last copy
        bool woken = false;
        bool timedOut = false;
    };
    QList<QAbstractSocket *> m_sockets;
    QDeadlineTimer m_deadline;
    std::shared_ptr<State> m_state;
};

// Idle connections per scheme, host and port, for later requests.
namespace HttpKeptConnections {
// An idle connection that still looks alive, or null.
SocketPtr take(const QString &origin);
// Keeps a connection after an answer for at most `idleLife`. A connection
// opened before the last `forget()` is closed instead: it may belong to the
// old route.
void keep(const QString &origin, SocketPtr socket, quint64 openedIn, std::chrono::milliseconds idleLife);
// How long an idle connection is worth keeping after an answer with these
// headers: our own limit, shortened to what the server announces in
// "Keep-Alive: timeout=N" less a margin (so we never send into the moment it
// closes); zero: do not keep it.
std::chrono::milliseconds idleLifeFor(const HttpHeaders &answerHeaders);
// The current generation; a connection remembers the one it was opened in.
quint64 generation();
// Closes the idle connections at once; connections in use finish their
// answer and are closed after it.
void forget();
} // namespace HttpKeptConnections

// The order a host's addresses are tried in (RFC 8305 4): the resolver's
// first address, then the two families taking turns, each family in the
// resolver's order. A network where one family is broken then costs one
// stagger, not one time-out per address of that family.
QList<QHostAddress> interleavedAddresses(const QList<QHostAddress> &resolved);

// Host names are resolved by the system (QHostInfo), once per connection;
// tests answer for the names of their own made-up hosts. Address literals
// are never looked up.
namespace HttpHostLookup {
using Answer = std::function<QList<QHostAddress>(const QString &host)>;
// An empty function restores the system's resolver.
void replaceForTests(Answer answer);
} // namespace HttpHostLookup

// "http://host:port": the key connections are kept under.
QString httpOrigin(const QUrl &url);

// Whether a request may go out a second time when a kept connection closes
// before a byte of its answer. The server may have read it and acted before
// closing, so only requests whose repeat changes nothing may: GET, HEAD,
// OPTIONS, TRACE (they ask for no change) and PUT (it sets the same state
// again, with the same answer). POST and PATCH are not idempotent (a second
// ticket, a second client, a second token refresh that finds its refresh
// token spent); DELETE is idempotent on the server, but its second copy
// answers 404 for what the first removed and the caller would report a
// failure.
bool repeatableRequest(const QByteArray &method);

// One request and its answer. A repeatable request takes a kept connection
// when there is one, and goes out once more on a fresh connection when the
// kept one closes before answering (idle connections time out on the
// server). Any other request always opens a fresh connection and is never
// sent twice. Redirects are not followed here. Transport failures throw
// AppException; a passed deadline throws `timeoutMessage`.
QCoro::Task<HttpResponse> httpExchange(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body,
                                       QDeadlineTimer deadline, QString timeoutMessage);

#pragma once

#include "core/http.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QUrl>

#include <coroutine>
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
        : m_socket(socket), m_deadline(deadline), m_state(std::make_shared<State>()) {}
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
    QAbstractSocket *m_socket;
    QDeadlineTimer m_deadline;
    std::shared_ptr<State> m_state;
};

// Idle connections per scheme, host and port, for later requests.
namespace HttpKeptConnections {
// An idle connection that still looks alive, or null.
SocketPtr take(const QString &origin);
// Keeps a connection after an answer. A connection opened before the last
// `forget()` is closed instead: it may belong to the old route.
void keep(const QString &origin, SocketPtr socket, quint64 openedIn);
// The current generation; a connection remembers the one it was opened in.
quint64 generation();
// Closes the idle connections at once; connections in use finish their
// answer and are closed after it.
void forget();
} // namespace HttpKeptConnections

// "http://host:port": the key connections are kept under.
QString httpOrigin(const QUrl &url);

// One request and its answer, on a kept connection when there is one. A kept
// connection that the server closed before answering (idle connections time
// out on the server) is retried once on a fresh one. Redirects are not
// followed here. Transport failures throw AppException; a passed deadline
// throws `timeoutMessage`.
QCoro::Task<HttpResponse> httpExchange(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body,
                                       QDeadlineTimer deadline, QString timeoutMessage);

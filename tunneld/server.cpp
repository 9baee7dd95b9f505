/*
 * Accepts local clients on a Unix socket, decides who may be served, and turns their line-based
 * JSON requests into calls on the TunnelManager, sending back replies and status events. A
 * connection passes from onNewConnection() through the peer check, is perhaps held until polkit
 * answers, and then runs through onReadyRead(), serveLines(), handle() and dispatch(). Answers
 * that come later find their client by number through replyTo(), because it may have left by then.
 * The shared state is m_clients, kept in order of arrival; drop() and send() may delete a client,
 * so callers must not touch it afterwards. listen() must succeed before close() has any effect.
 */
#include "server.h"

#include "config.h"
#include "direct_probe.h"
#include "polkit_authoriser.h"
#include "timing.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tunneld {

namespace {
// Bound over all users together, checked after the bound per user; a connection beyond it is told
// "busy" and hung up on.
constexpr int kMaxClients = 64;
}

// State of one accepted connection, owned by m_clients. The socket is not owned here: whoever
// erases a Client must first disconnect the socket's signals from the server, since their handlers
// hold the raw Client pointer, and must then see to the socket's deletion.
struct Server::Client {
    quint64 id = 0;
    QLocalSocket *socket = nullptr;
    LineBuffer buffer;
    PeerCredentials peer;
    // Served: root, an allowed user or group member, or allowed by polkit.
    // Until polkit has answered, requests wait in the buffer.
    bool authorised = false;
    // Set by "subscribe" and not cleared again. A subscriber gets the broadcast events, is spared
    // the idle timeout, and counts as attached for the tunnel and against a bound of its own per
    // user.
    bool subscriber = false;
    QTimer idle;
};

// Without a polkit timeout in the options m_authoriser stays null, and a peer outside the policy
// is refused at once instead of being asked about.
Server::Server(Options options, TunnelManager &tunnel, QObject *parent)
    : QObject(parent), m_opt(std::move(options)), m_tunnel(tunnel), m_probes(new DirectProber(this)) {
    connect(&m_server, &QLocalServer::newConnection, this, &Server::onNewConnection);
    connect(&m_tunnel, &TunnelManager::statusChanged, this, &Server::broadcast);
    if (m_opt.polkitTimeoutMs) m_authoriser = new PolkitAuthoriser(*m_opt.polkitTimeoutMs, this);
}

Server::~Server() {
    close();
}

// Returns nothing on success, otherwise the reason. Either it watches a descriptor that is already
// listening, or it binds the path itself; the presence of m_inheritedNotifier later tells close()
// and nextPendingConnection() which of the two was taken.
std::optional<QString> Server::listen() {
    if (m_opt.inheritedFd) {
        // Not through QLocalServer: closing it would unlink the path, which
        // belongs to the service manager (and serves the next activation).
        const int fd = *m_opt.inheritedFd;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        m_inheritedNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(m_inheritedNotifier.get(), &QSocketNotifier::activated, this, &Server::onNewConnection);
        m_listening = true;
        return std::nullopt;
    }
    const QByteArray path = QFile::encodeName(m_opt.socketPath);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The strict bound leaves room for the terminating zero: the copy below does not bring one
    // along, it comes from the zeroed addr. With a sun_path of 108 bytes, as on Linux, a path of
    // 107 bytes passes and one of 108 is refused.
    if (path.isEmpty() || path.size() >= static_cast<int>(sizeof addr.sun_path))
        return QStringLiteral("socket path is empty or too long");
    std::memcpy(addr.sun_path, path.constData(), path.size());

    struct stat st {};
    // lstat() does not follow a symbolic link, so a link at this path counts as "not a socket" and
    // is left alone, whatever it points to.
    if (::lstat(path.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return QStringLiteral("%1 exists and is not a socket").arg(m_opt.socketPath);
        // A socket somebody still answers on belongs to a running helper.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A socket file left by a helper that has exited refuses the connection, since nobody
        // listens on it; that tells it from a live one and lets the file be removed, without which
        // bind() would fail.
        const bool alive =
            probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        if (probe >= 0) ::close(probe);
        if (alive) return QStringLiteral("another helper answers on %1").arg(m_opt.socketPath);
        ::unlink(path.constData());
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return QStringLiteral("socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    // Created owner-only, then opened to the configured group: never a moment
    // where anybody else could connect.
    const mode_t old = ::umask(0177);
    // bind() creates the file with 0777 less the umask 0177, that is 0600. The umask belongs to
    // the whole process, hence it is put back directly after.
    const int rc = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::umask(old);
    if (rc != 0) {
        // Read before ::close(), which may overwrite errno; the error paths below do the same.
        const QString err = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return QStringLiteral("bind %1: %2").arg(m_opt.socketPath, err);
    }
    if (m_opt.socketGroup || m_authoriser) {
        // With polkit every local user may connect: the peer check decides.
        const mode_t mode = m_authoriser ? 0666 : 0660;
        // Owner and group are set while the mode is still 0600, and the mode is widened last. The
        // other way round, the file would for a moment be open to the group it was created with.
        if (::chown(path.constData(), 0, m_opt.socketGroup.value_or(0)) != 0 ||
            ::chmod(path.constData(), mode) != 0) {
            const QString err = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            ::unlink(path.constData());
            return QStringLiteral("cannot give the socket to its group: %1").arg(err);
        }
    } else if (!m_opt.policy.allowedUids.isEmpty()) {
        // No group: the first allowed user owns the socket (still 0600), so
        // that user can reach it at all; the peer check below still decides
        // who is served. More than one user: use a group.
        if (::chown(path.constData(), m_opt.policy.allowedUids.first(), 0) != 0) {
            const QString err = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            ::unlink(path.constData());
            return QStringLiteral("cannot give the socket to its user: %1").arg(err);
        }
    }
    // QLocalServer takes over a descriptor that must already be listening, so ::listen() comes
    // first. From here on a failure has to undo both the descriptor and the file.
    if (::listen(fd, 16) != 0 || !m_server.listen(fd)) {
        ::close(fd);
        ::unlink(path.constData());
        return QStringLiteral("listen on %1 failed").arg(m_opt.socketPath);
    }
    m_listening = true;
    return std::nullopt;
}

// May be called repeatedly: m_listening makes a second call, such as the destructor's after an
// explicit close, do nothing.
void Server::close() {
    if (!m_listening) return;
    m_listening = false;
    if (m_inheritedNotifier) {
        // The notifier goes before its descriptor is closed, so that it never watches a closed
        // number or one reused for something else. The path is left in place in this mode.
        m_inheritedNotifier.reset();
        ::close(*m_opt.inheritedFd);
    } else {
        m_server.close();
        ::unlink(QFile::encodeName(m_opt.socketPath).constData());
    }
    for (const auto &c : m_clients) {
        // abort() emits disconnected(), which would run drop() and erase from m_clients in the
        // middle of this loop; cutting the signals first prevents that.
        c->socket->disconnect(this);
        c->socket->abort();
        c->socket->deleteLater();
    }
    m_clients.clear();
}

// Gives the next waiting connection in either listening mode, or null when there is none, which
// ends the loop in onNewConnection().
QLocalSocket *Server::nextPendingConnection() {
    if (!m_inheritedNotifier) return m_server.nextPendingConnection();
    // listen() made this descriptor non-blocking, so an empty queue returns -1 here instead of
    // stalling the event loop. O_NONBLOCK is not inherited by accepted sockets on Linux, hence the
    // flag for the new one.
    const int fd = ::accept4(*m_opt.inheritedFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return nullptr;
    auto *socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(fd)) {
        ::close(fd);
        delete socket;
        return nullptr;
    }
    return socket;
}

// Takes all waiting connections in one go. The order of the checks matters: credentials first,
// then the policy, then the user's own bound, and last the total, so that a user at its bound
// gives up one of its own places before the total is counted.
void Server::onNewConnection() {
    while (QLocalSocket *socket = nextPendingConnection()) {
        auto c = std::make_unique<Client>();
        c->socket = socket;
        const auto peer = readPeerCredentials(static_cast<int>(socket->socketDescriptor()));
        const bool allowed = peer && m_opt.policy.allows(*peer);
        if (!peer) {
            qWarning("refused a client whose credentials cannot be read");
            refuse(socket, {});
            continue;
        }
        if (!allowed && !m_authoriser) {
            qWarning("refused a client: uid %u gid %u pid %d is not allowed", peer->uid, peer->gid,
                     peer->pid);
            refuse(socket, {});
            continue;
        }
        // A peer at its bound loses its oldest plain connection (requests are
        // answered at once, so it has none in flight): its new one - maybe a
        // disconnect - is served.
        if (countOf(peer->uid, false) >= kMaxConnectionsPerPeer) dropOldest(peer->uid, false);
        if (static_cast<int>(m_clients.size()) >= kMaxClients) {
            socket->write(
                errorLine(QJsonValue(), QStringLiteral("busy"), QStringLiteral("too many clients")));
            socket->disconnectFromServer();
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        c->peer = *peer;
        c->authorised = allowed;
        // Numbers are not reused, while a new Client may get the address of a deleted one.
        // Whatever answers later therefore keeps the number and looks the client up again.
        c->id = ++m_nextId;
        Client *raw = c.get();
        const quint64 id = c->id;
        c->idle.setSingleShot(true);
        // Runs while polkit is being asked too; handle() restarts it for each line it is given, so
        // bytes that do not complete a line do not extend it.
        c->idle.start(timing::kIdleClientMs);
        connect(&c->idle, &QTimer::timeout, this, [this, raw, id] {
            // Not from inside the timer's own signal: dropping deletes the timer.
            if (!raw->subscriber)
                QMetaObject::invokeMethod(
                    this,
                    [this, id] {
                        for (const auto &client : m_clients)
                            if (client->id == id) {
                                drop(client.get());
                                return;
                            }
                    },
                    Qt::QueuedConnection);
        });
        // The raw pointer stays valid for these two handlers because drop(), close() and
        // onVerdict() disconnect the socket from the server before the Client is erased.
        connect(socket, &QLocalSocket::readyRead, this, [this, raw] { onReadyRead(raw); });
        connect(socket, &QLocalSocket::disconnected, this, [this, raw] { drop(raw); });
        m_clients.push_back(std::move(c));
        if (!allowed) {
            // Asked once per connection; the answer holds for its lifetime.
            m_authoriser->check(
                *peer, PolkitAuthoriser::bootTicksNow(),
                [this, id](const PolkitAuthoriser::Verdict &v) { onVerdict(id, v.allowed, v.reason); });
        }
        // Data that arrived before readyRead was connected would not be announced again, so it is
        // picked up here. For a client still waiting on polkit it only goes into the buffer.
        if (socket->bytesAvailable() > 0) onReadyRead(raw);
    }
}

// Expects a socket that is not, or no longer, in m_clients; it deletes itself once disconnected.
// The socket is also the timer's context, so a peer that hangs up first cancels the delayed
// disconnect.
void Server::refuse(QLocalSocket *socket, const QString &why) {
    QString message = QStringLiteral("not authorised to use the tunnel helper");
    if (!why.isEmpty()) message += QStringLiteral(": ") + why;
    socket->write(errorLine(QJsonValue(), QStringLiteral("forbidden"), message));
    // Hang up a moment later, so the peer's request does not meet a
    // closed socket before it has read why.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(timing::kRefusedLingerMs, socket, [socket] { socket->disconnectFromServer(); });
}

// Ends the wait for polkit. A yes serves the lines that piled up in the buffer; a no wipes them
// and lets the socket outlive its Client just long enough to deliver the reason.
void Server::onVerdict(quint64 clientId, bool allowed, const QString &reason) {
    const auto it = std::find_if(m_clients.begin(), m_clients.end(),
                                 [clientId](const auto &c) { return c->id == clientId; });
    if (it == m_clients.end()) return; // gone meanwhile
    Client *c = it->get();
    if (allowed) {
        qInfo("uid %u (pid %d) allowed by polkit", c->peer.uid, c->peer.pid);
        c->authorised = true;
        serveLines(c);
        return;
    }
    qWarning("refused a client: uid %u gid %u pid %d is not allowed: %s", c->peer.uid, c->peer.gid,
             c->peer.pid, qPrintable(reason));
    // What it sent meanwhile is never served; it may have carried a key.
    while (auto line = c->buffer.takeLine())
        std::fill(line->begin(), line->end(), '\0');
    QLocalSocket *socket = c->socket;
    // Without this, the later disconnect would call drop() with a pointer to the Client erased on
    // the next line. updateAttached() is not needed: a client that was never authorised cannot
    // have subscribed.
    socket->disconnect(this);
    m_clients.erase(it);
    refuse(socket, reason);
}

// Plain connections and subscriptions are counted apart, so neither kind uses up the other's
// bound.
int Server::countOf(uid_t uid, bool subscribers) const {
    return static_cast<int>(std::count_if(m_clients.begin(), m_clients.end(), [&](const auto &c) {
        return c->peer.uid == uid && c->subscriber == subscribers;
    }));
}

// New clients are appended to m_clients, so the first match is the oldest connection. For
// subscribers that means the earliest to connect, not the earliest to subscribe.
void Server::dropOldest(uid_t uid, bool subscribers) {
    for (const auto &c : m_clients)
        if (c->peer.uid == uid && c->subscriber == subscribers) {
            qWarning("uid %u has too many %s: closing its oldest", uid,
                     subscribers ? "subscriptions" : "connections");
            drop(c.get());
            return;
        }
}

// Deletes the client and discards unsent output; a pointer no longer in the list is ignored.
// Signals are cut before abort(), whose disconnected() would otherwise re-enter this method.
void Server::drop(Client *c) {
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        if (it->get() != c) continue;
        QLocalSocket *socket = c->socket;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        const bool subscriber = c->subscriber;
        m_clients.erase(it);
        // After the erase, so that the count given to the tunnel no longer includes this client.
        if (subscriber) updateAttached();
        return;
    }
}

void Server::updateAttached() {
    const auto n =
        std::count_if(m_clients.begin(), m_clients.end(), [](const auto &c) { return c->subscriber; });
    m_tunnel.setAttachedClients(static_cast<int>(n));
}

// Queues data and returns false when the client was dropped for letting more than kMaxUnsentBytes
// pile up; c is then deleted. Without the bound, a subscriber that never reads would make the
// helper's memory grow with each event.
bool Server::send(Client *c, const QByteArray &data) {
    c->socket->write(data);
    if (c->socket->bytesToWrite() <= kMaxUnsentBytes) return true;
    qWarning("a client (uid %u) does not read its replies: closing it", c->peer.uid);
    drop(c);
    return false;
}

void Server::onReadyRead(Client *c) {
    c->buffer.append(c->socket->readAll());
    if (!c->authorised) {
        // Waiting for polkit: one request's worth is kept, no more.
        if (c->buffer.size() > kMaxRequestLine) {
            qWarning("a client (uid %u) sent too much before it was authorised: closing it", c->peer.uid);
            drop(c);
        }
        return;
    }
    serveLines(c);
}

// Answers the complete lines in the buffer in order and leaves a partial one for the next read.
// Must only be called for an authorised client, since nothing further down checks that again. The
// membership test in the loop compares addresses and does not look into c, which may be deleted.
void Server::serveLines(Client *c) {
    while (auto line = c->buffer.takeLine()) {
        handle(c, *line);
        std::fill(line->begin(), line->end(), '\0'); // it may have carried a key
        // handle() may have dropped the client
        if (std::none_of(m_clients.begin(), m_clients.end(), [c](const auto &p) { return p.get() == c; }))
            return;
    }
    // Tested after the loop, so complete requests ahead of the oversized one still get their
    // answers.
    if (c->buffer.overflowed()) {
        c->socket->write(errorLine(QJsonValue(), QStringLiteral("request_too_large"),
                                   QStringLiteral("request larger than %1 bytes").arg(kMaxRequestLine)));
        // drop() aborts the socket and throws away what is still queued, so the error is pushed to
        // the kernel first.
        c->socket->flush();
        drop(c);
    }
}

void Server::handle(Client *c, const QByteArray &line) {
    // A blank line counts as activity too and works as a keep-alive. This also restarts the timer
    // of a subscriber that sends another request, which is why the timeout handler checks the
    // subscriber flag before dropping.
    c->idle.start(timing::kIdleClientMs);
    if (line.trimmed().isEmpty()) return;
    const auto req = parseRequest(line);
    if (!req) {
        send(c, errorLine(QJsonValue(), QStringLiteral("bad_request"), QStringLiteral("not a JSON request")));
        return;
    }
    // An empty answer comes later (a direct probe), through replyTo().
    const QByteArray answer = dispatch(c, *req);
    if (!answer.isEmpty()) send(c, answer);
}

// An answer for a client that has left meanwhile is discarded silently.
void Server::replyTo(quint64 clientId, const QByteArray &line) {
    for (const auto &client : m_clients)
        if (client->id == clientId) {
            send(client.get(), line);
            return;
        }
}

// Returns the reply line for one request, or an empty array when the answer follows through
// replyTo(). It does not write to c itself, so c stays valid until handle() sends the reply.
QByteArray Server::dispatch(Client *c, const Request &r) {
    const QString &m = r.method;
    if (m == QLatin1String("initialize")) {
        QJsonObject o;
        o.insert(QStringLiteral("protocol"), kProtocolVersion);
        o.insert(QStringLiteral("interface"), m_tunnel.ifname());
        o.insert(QStringLiteral("backend"), m_tunnel.backendName());
        return successLine(r.id, o);
    }
    if (m == QLatin1String("setupTunnel")) {
        if (const auto missing = m_tunnel.checkPrerequisites())
            return errorLine(r.id, QStringLiteral("setup_failed"), *missing);
        return successLine(r.id, {});
    }
    if (m == QLatin1String("connect")) {
        const QJsonValue config = r.params.value(QLatin1String("config"));
        if (!config.isString())
            return errorLine(r.id, QStringLiteral("invalid_config"), QStringLiteral("no configuration text"));
        TunnelManager::ClientExtras extras;
        // Both lists are optional: a missing or null one leaves the default in extras. They allow
        // at most 8 back-end addresses and 4 resolvers.
        for (const auto &[key, target, max] : {std::tuple{QLatin1String("backend"), &extras.backend, 8},
                                               std::tuple{QLatin1String("dns"), &extras.dns, 4}}) {
            const QJsonValue v = r.params.value(key);
            if (v.isUndefined() || v.isNull()) continue;
            QStringList items;
            for (const QJsonValue &e : v.toArray())
                items.append(e.toString());
            // toArray() turns a non-array into an empty list, so the type is checked here: a "dns"
            // given as a plain string is refused rather than taken as no resolvers.
            const auto parsed = v.isArray() ? parseHostAddresses(items, max) : std::nullopt;
            if (!parsed)
                return errorLine(r.id, QStringLiteral("bad_request"),
                                 QStringLiteral("%1 must list at most %2 host addresses").arg(key).arg(max));
            *target = *parsed;
        }
        // The back end is let through a block for TCP to its port only.
        const QJsonValue port = r.params.value(QLatin1String("backendPort"));
        extras.backendPort = port.isDouble() ? port.toInt() : 0; // 0 for a fraction too
        // No port and no back end passes. A port of 443 passes with or without a back end. A given
        // 0, 70000, 443.5 or the string "443" is refused, and so is a back end without a port.
        if ((!port.isUndefined() && !port.isNull() &&
             (extras.backendPort < 1 || extras.backendPort > 65535)) ||
            (!extras.backend.isEmpty() && extras.backendPort == 0))
            return errorLine(r.id, QStringLiteral("bad_request"),
                             QStringLiteral("backend needs backendPort, a TCP port from 1 to 65535"));
        // Parsed before the tunnel is touched, so a faulty configuration leaves a running tunnel
        // as it is.
        ParseResult parsed = parseConfig(config.toString());
        if (parsed.error) {
            qWarning("refused a configuration from uid %u: %s", c->peer.uid,
                     qPrintable(parsed.error->message));
            return errorLine(r.id, QStringLiteral("invalid_config"), parsed.error->message,
                             parsed.error->details());
        }
        qInfo("connect requested by uid %u (pid %d)", c->peer.uid, c->peer.pid);
        if (const auto failure = m_tunnel.connectTunnel(*parsed.config, extras))
            return errorLine(r.id, failure->code, failure->message);
        return successLine(r.id, {});
    }
    if (m == QLatin1String("disconnect")) {
        // "keepBlock": a connect the client gave up on; a full tunnel's block stays.
        const bool keepBlock = r.params.value(QLatin1String("keepBlock")).toBool();
        qInfo("disconnect requested by uid %u (pid %d)%s", c->peer.uid, c->peer.pid,
              keepBlock ? " for a connect that did not come up" : "");
        // A missing or non-boolean "keepBlock" reads as false and gives the plain disconnect.
        if (keepBlock)
            m_tunnel.abandonConnect();
        else
            m_tunnel.disconnectTunnel();
        return successLine(r.id, {});
    }
    if (m == QLatin1String("status")) {
        QJsonObject o;
        o.insert(QStringLiteral("status"), m_tunnel.statusText());
        o.insert(QStringLiteral("blocking"), m_tunnel.state() == TunnelManager::State::Blocked);
        o.insert(QStringLiteral("pausedMs"), m_tunnel.pauseRemainingMs());
        return successLine(r.id, o);
    }
    if (m == QLatin1String("pauseBlock")) {
        const QJsonValue ms = r.params.value(QLatin1String("ms"));
        qInfo("pause of the block requested by uid %u (pid %d)", c->peer.uid, c->peer.pid);
        // A missing, fractional or non-numeric "ms" is passed on as 0, and pauseBlock() decides
        // what to make of it.
        if (const auto failure = m_tunnel.pauseBlock(ms.isDouble() ? ms.toInt() : 0))
            return errorLine(r.id, failure->code, failure->message);
        QJsonObject o;
        o.insert(QStringLiteral("pausedMs"), m_tunnel.pauseRemainingMs());
        return successLine(r.id, o);
    }
    if (m == QLatin1String("resumeBlock")) {
        qInfo("end of the pause requested by uid %u (pid %d)", c->peer.uid, c->peer.pid);
        // Ending a pause that has already run out is still answered as a success, so the client
        // need not race the timer.
        if (m_tunnel.pauseRemainingMs() > 0)
            m_tunnel.resumeBlock(QStringLiteral("the client ended the pause"));
        return successLine(r.id, {});
    }
    if (m == QLatin1String("checkProtection")) {
        qInfo("protection check requested by uid %u (pid %d)", c->peer.uid, c->peer.pid);
        // Answered when its DNS questions are, through replyTo(); the helper
        // serves other requests meanwhile.
        const bool started = m_tunnel.checkProtection(
            this, [this, id = c->id, rid = r.id](const QJsonObject &o) { replyTo(id, successLine(rid, o)); });
        // The callback above holds copies of the client number and request id, since neither c nor
        // r can be relied on when it runs.
        if (!started)
            return errorLine(
                r.id, QStringLiteral("busy"),
                QStringLiteral("%1 protection checks run already").arg(TunnelManager::kMaxChecks));
        return {};
    }
    if (m == QLatin1String("getTunnelStats")) {
        const WgSample s = m_tunnel.sample();
        QJsonObject o;
        o.insert(QStringLiteral("rxBytes"), s.rxBytes);
        o.insert(QStringLiteral("txBytes"), s.txBytes);
        return successLine(r.id, o);
    }
    if (m == QLatin1String("query")) {
        QJsonObject o;
        o.insert(QStringLiteral("running"), m_tunnel.running());
        return successLine(r.id, o);
    }
    if (m == QLatin1String("probeDirect")) {
        qInfo("direct probe requested by uid %u (pid %d)", c->peer.uid, c->peer.pid);
        m_probes->start(r.id, r.params, [this, id = c->id](QByteArray line) { replyTo(id, line); });
        return {};
    }
    if (m == QLatin1String("subscribe")) {
        // Counted while c is still a plain connection, so it cannot evict itself, and a repeated
        // "subscribe" evicts nobody. At the bound the oldest subscription makes room and the
        // number stays the same.
        if (!c->subscriber && countOf(c->peer.uid, true) >= kMaxSubscribersPerPeer)
            dropOldest(c->peer.uid, true);
        c->subscriber = true;
        c->idle.stop();
        updateAttached();
        QJsonObject o;
        // The reply carries the current state, so a new subscriber need not wait for the next
        // change to learn it.
        o.insert(QStringLiteral("status"), m_tunnel.statusText());
        o.insert(QStringLiteral("blocking"), m_tunnel.state() == TunnelManager::State::Blocked);
        o.insert(QStringLiteral("pausedMs"), m_tunnel.pauseRemainingMs());
        return successLine(r.id, o);
    }
    return errorLine(r.id, QStringLiteral("unknown_method"), QStringLiteral("unknown method"));
}

void Server::broadcast(const QString &status, bool blocking) {
    const QByteArray line = eventLine(status, blocking, m_tunnel.pauseRemainingMs());
    // Collected first because send() may drop a client and erase it from m_clients, which must not
    // happen while that list is being walked.
    std::vector<Client *> subscribers;
    for (const auto &c : m_clients)
        if (c->subscriber) subscribers.push_back(c.get());
    for (Client *c : subscribers)
        send(c, line);
}

} // namespace tunneld

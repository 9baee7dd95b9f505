/*
 * Drives a tunnel helper process over a local socket, with one JSON object per line. request()
 * opens a new connection for each call, checks that the peer is root, sends one line, reads one
 * line and turns failures into PluginException; the public operations are built on it. Beside it a
 * long-lived EventStream, started by the first request, brings status news to onStatusNews() and
 * notePause(). Answers and events feed the same m_blocking and m_pausedUntil. Host addresses are
 * looked up ahead and kept in m_known for times when lookups fail.
 */
#include "platform/linux/tunneld_plugin.h"

#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <functional>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

const QString kUnavailable = QStringLiteral("unavailable");
// Also the code that request() looks for in a helper's error reply, so it has to match the
// helper's word.
const QString kForbidden = QStringLiteral("forbidden");
// Each request line is at most a configuration and a little JSON.
constexpr qint64 kMaxReplyLine = 1024 * 1024;

// Gives the common failures one fixed wording, whatever text Qt would supply; other errors keep
// the fallback.
QString socketErrorWords(QLocalSocket::LocalSocketError e, const QString &fallback) {
    switch (e) {
    case QLocalSocket::ServerNotFoundError:
        return QStringLiteral("No such file or directory");
    case QLocalSocket::ConnectionRefusedError:
        return QStringLiteral("Connection refused");
    case QLocalSocket::SocketAccessError:
        return QStringLiteral("Permission denied");
    case QLocalSocket::PeerClosedError:
        return QStringLiteral("connection closed by the helper");
    default:
        return fallback;
    }
}

// The helper refused this user: the socket's permissions kept it out, or the
// helper's own peer check did. The text carries "VPN permission denied", which
// the screens turn into the message that tells the user how to get access.
[[noreturn]] void throwForbidden(const QString &path) {
    QString groupName;
    struct stat st {};
    // stat() needs no right to the socket itself, just to the directories above it, so a refused
    // user can still be told the owning group. Group 0 is not named.
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && st.st_gid != 0)
        if (const struct group *gr = ::getgrgid(st.st_gid)) groupName = QString::fromLocal8Bit(gr->gr_name);
    throw PluginException(
        kForbidden,
        groupName.isEmpty()
            ? QStringLiteral("VPN permission denied: this user may not use the tunnel helper at %1").arg(path)
            : QStringLiteral("VPN permission denied: this user may not use the tunnel helper at %1 "
                             "(members of the group %2 may)")
                  .arg(path, groupName));
}

[[noreturn]] void throwUnavailable(const QString &path, const QString &why) {
    throw PluginException(kUnavailable,
                          QStringLiteral("tunnel helper not reachable at %1 (%2)").arg(path, why));
}

// Waits until one of the socket's signals or the deadline: one-shot, so a
// burst of signals cannot resume the coroutine twice.
QCoro::Task<void> waitForSocket(QLocalSocket *socket, std::chrono::milliseconds limit) {
    // Serves as context of the connections below, so they are cut when it goes out of scope and
    // later socket signals reach nothing here.
    async_detail::OnceSignal once;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &once, &async_detail::OnceSignal::fire);
    const auto fire = [o = &once] { o->fire(); };
    QObject::connect(socket, &QLocalSocket::connected, &once, fire);
    QObject::connect(socket, &QLocalSocket::readyRead, &once, fire);
    QObject::connect(socket, &QLocalSocket::disconnected, &once, fire);
    QObject::connect(socket, &QLocalSocket::errorOccurred, &once, fire);
    // The time left may already be zero or negative; with at least 1 ms the timer still starts and
    // ends the wait.
    timer.start(std::max(limit, std::chrono::milliseconds(1)));
    // The caller is not told what ended the wait, so it has to look at the socket's state and data
    // again.
    co_await qCoro(&once, &async_detail::OnceSignal::done);
}

// The uid of the process at the other end, if the kernel tells.
std::optional<uid_t> peerUid(const QLocalSocket &socket) {
    // The kernel recorded these credentials when the connection was set up or the peer began
    // listening; they are not something the peer sends.
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        len != sizeof cred)
        return std::nullopt;
    return cred.uid;
}

bool peerIsRoot(const QLocalSocket &socket) {
    // An empty optional is unequal to 0, so a peer whose uid cannot be read counts as not root.
    return peerUid(socket) == uid_t(0);
}

QVariant toDetails(const QJsonValue &v) {
    // JSON null would become a valid QVariant holding a null pointer; this way null and missing
    // details look the same to the receiver.
    return v.isNull() || v.isUndefined() ? QVariant() : v.toVariant();
}

[[noreturn]] void throwHelperError(const QJsonObject &error) {
    // A code that is missing or not a string becomes "error"; a message that is not a string is
    // passed on as absent, not as empty text.
    const QString code = error.value(QLatin1String("code")).toString(QStringLiteral("error"));
    const QJsonValue message = error.value(QLatin1String("message"));
    throw PluginException(code,
                          message.isString() ? std::optional<QString>(message.toString()) : std::nullopt,
                          toDetails(error.value(QLatin1String("details"))));
}

} // namespace

// The long-lived "subscribe" connection that carries status events.
class TunneldPlugin::EventStream {
public:
    using News = std::function<void(const QString &status, std::optional<bool> blocking)>;
    // Every status answer and event as it came (a pause of the block rides on them).
    using Raw = std::function<void(const QJsonObject &news)>;
    // The Broadcast is kept by reference and has to outlive this object.
    EventStream(QString path, Broadcast<QString> &events, News news, Raw raw)
        : m_path(std::move(path)), m_events(events), m_news(std::move(news)), m_pause(std::move(raw)) {
        m_retry.setSingleShot(true);
        QObject::connect(&m_retry, &QTimer::timeout, &m_retry, [this] { open(); });
    }
    ~EventStream() { closeSocket(); }

    void start() {
        // Does nothing while a socket exists or a retry is waiting, so it can be called before
        // each request without opening a second stream or cutting the pause short.
        if (!m_socket && !m_retry.isActive()) open();
    }

private:
    void open() {
        closeSocket();
        m_socket = new QLocalSocket();
        // Half a line left from the former connection would otherwise be joined to the first line
        // of the new one.
        m_buffer.clear();
        QObject::connect(m_socket, &QLocalSocket::connected, m_socket, [this] {
            // With a peer that is not root nothing is written; lost() drops the connection and
            // tries again later.
            if (!peerIsRoot(*m_socket)) {
                lost();
                return;
            }
            m_socket->write("{\"id\":0,\"method\":\"subscribe\"}\n");
        });
        QObject::connect(m_socket, &QLocalSocket::readyRead, m_socket, [this] { onReadyRead(); });
        QObject::connect(m_socket, &QLocalSocket::disconnected, m_socket, [this] { lost(); });
        QObject::connect(m_socket, &QLocalSocket::errorOccurred, m_socket,
                         [this](QLocalSocket::LocalSocketError) {
                             // Acts on errors that ended the connection or kept it from opening;
                             // after others the stream goes on.
                             if (m_socket && m_socket->state() == QLocalSocket::UnconnectedState) lost();
                         });
        m_socket->connectToServer(m_path);
    }

    void onReadyRead() {
        m_buffer += m_socket->readAll();
        // The cap covers everything buffered, complete lines included: above 1,048,576 bytes the
        // connection is dropped and retried.
        if (m_buffer.size() > kMaxReplyLine) {
            lost();
            return;
        }
        int nl;
        // One read may bring several lines or part of one: from "a\nb" the loop takes "a" and
        // keeps "b" for the next read. A line that does not parse gives an empty object and is
        // skipped.
        while ((nl = m_buffer.indexOf('\n')) >= 0) {
            const QJsonObject o = QJsonDocument::fromJson(m_buffer.left(nl)).object();
            m_buffer.remove(0, nl + 1);
            QJsonObject news;
            if (o.value(QLatin1String("event")).toString() == QLatin1String("status"))
                news = o;
            else if (o.value(QLatin1String("ok")).toBool())
                news = o.value(QLatin1String("result")).toObject();
            else
                continue;
            // An event has its fields at the top level, the answer to "subscribe" has them under
            // "result"; from here on both look the same.
            const QString status = news.value(QLatin1String("status")).toString();
            const QJsonValue blocking = news.value(QLatin1String("blocking"));
            m_hadStatus = true;
            // The pause goes first, so it is up to date when m_news announces the status.
            m_pause(news);
            // A missing "blocking" is passed on as absent, not as false, since onStatusNews()
            // treats the two differently.
            m_news(status, blocking.isBool() ? std::optional<bool>(blocking.toBool()) : std::nullopt);
        }
    }

    // The helper went away (or never was there): the tunnel's state cannot be
    // told until it is back.
    void lost() {
        if (!m_socket) return;
        QLocalSocket *s = std::exchange(m_socket, nullptr);
        // Signals are cut before abort(), which could otherwise emit disconnected and enter lost()
        // again. deleteLater() is needed because this may run inside one of the socket's own
        // signals.
        s->disconnect();
        s->abort();
        s->deleteLater();
        // "unknown" is published once per loss: retries that fail afterwards find the flag cleared
        // and stay silent.
        if (m_hadStatus) {
            m_hadStatus = false;
            // Goes to the listeners directly, past onStatusNews(), so the block and pause values
            // stay as they were.
            m_events.publish(QStringLiteral("unknown"));
        }
        // A failed attempt ends in lost() again, so the retries go on at this interval until the
        // helper is back.
        m_retry.start(Durations::get().tunneldResubscribe);
    }

    // The same teardown as in lost(), but without publishing "unknown" or starting a retry, as
    // open() and the destructor need.
    void closeSocket() {
        if (QLocalSocket *s = std::exchange(m_socket, nullptr)) {
            s->disconnect();
            s->abort();
            s->deleteLater();
        }
    }

    QString m_path;
    Broadcast<QString> &m_events;
    News m_news;
    Raw m_pause;
    QLocalSocket *m_socket = nullptr;
    QByteArray m_buffer;
    QTimer m_retry;
    bool m_hadStatus = false;
};

TunneldPlugin::TunneldPlugin(QString socketPath) : TunneldPlugin(std::move(socketPath), Declared{}) {}

TunneldPlugin::TunneldPlugin(QString socketPath, Declared declared)
    : m_socketPath(std::move(socketPath)), m_declared(std::move(declared)) {}

// Defined here because deleting m_stream needs EventStream as a complete type.
TunneldPlugin::~TunneldPlugin() = default;

QString TunneldPlugin::queryProgram() {
    // applicationDirPath() needs an application object. Without one, or with no executable beside
    // the program, the bare name is returned and finding it is left to whoever starts it.
    if (QCoreApplication::instance()) {
        const QString beside =
            QCoreApplication::applicationDirPath() + QStringLiteral("/quelta-tunnel-query");
        if (QFileInfo(beside).isExecutable()) return beside;
    }
    return QStringLiteral("quelta-tunnel-query");
}

QStringList TunneldPlugin::queryArguments() {
    return {QStringLiteral("--socket"), Platform::settings().tunnelSocket};
}

void TunneldPlugin::ensureSubscribed() {
    if (!m_stream)
        m_stream = std::make_unique<EventStream>(
            m_socketPath, m_events,
            [this](const QString &status, std::optional<bool> blocking) { onStatusNews(status, blocking); },
            [this](const QJsonObject &news) { notePause(news); });
    m_stream->start();
}

void TunneldPlugin::onStatusNews(const QString &status, std::optional<bool> blocking) {
    // Set before refreshBlocking() can start, as that compares it after its wait to notice newer
    // events.
    m_lastEvent = status;
    m_events.publish(status);
    // The helper's own word wins over what the status suggests: "disconnected" with blocking true
    // sets the block at once and sends no extra request.
    if (blocking) {
        m_blocking.set(*blocking);
    } else if (status == QLatin1String("disconnected")) {
        // A drop or a failed connect under a full tunnel reads the same as a
        // clean disconnect; the status answer tells them apart.
        launch(refreshBlocking());
    } else if (status != QLatin1String("unknown")) {
        // A tunnel is coming, there or going: no block without a tunnel. An
        // unreachable helper ("unknown") leaves the last word standing.
        m_blocking.set(false);
    }
}

void TunneldPlugin::noteBlocking(const QJsonObject &statusResult) {
    const QJsonValue blocking = statusResult.value(QLatin1String("blocking"));
    // Unlike in onStatusNews(), a missing flag is not interpreted and the former value stays.
    if (blocking.isBool()) m_blocking.set(blocking.toBool());
    notePause(statusResult);
}

void TunneldPlugin::notePause(const QJsonObject &news) {
    // A helper from before pauses existed says nothing: no pause.
    const qint64 left = news.value(QLatin1String("pausedMs")).toInteger(0);
    // The time left becomes a wall-clock end: 30000 ms received at time T is stored as T + 30000,
    // while zero or a negative value is stored as 0.
    m_pausedUntil.set(left > 0 ? QDateTime::currentMSecsSinceEpoch() + left : 0);
}

QCoro::Task<void> TunneldPlugin::refreshBlocking() {
    // The plugin may be destroyed while the request is suspended. This pointer tells, and it has
    // to be tested before a member is touched.
    const std::weak_ptr<bool> alive = m_alive;
    QJsonObject result;
    try {
        result = co_await request(QStringLiteral("status"), QJsonObject(), Durations::get().tunneldRequest);
    } catch (...) {
        co_return; // the next status answer or event tells
    }
    // A newer event (a connect began meanwhile) makes the answer stale.
    if (alive.expired() || m_lastEvent != QLatin1String("disconnected")) co_return;
    noteBlocking(result);
}

// Returns the reply's "result" object, empty if there is none; every other outcome is thrown as a
// PluginException.
QCoro::Task<QJsonObject> TunneldPlugin::request(QString method, QJsonObject params,
                                                std::chrono::milliseconds limit) {
    ensureSubscribed();
    static std::atomic<int> nextId{1};
    const int id = nextId++;
    // Copied because the code after the first wait uses locals and parameters, not members, which
    // may be gone by then.
    const QString path = m_socketPath;
    // One deadline spans connecting and answering: with a limit of 5 s and 1 s spent on
    // connecting, 4 s remain for the reply.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto left = [&deadline] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                     std::chrono::steady_clock::now());
    };

    QLocalSocket socket;
    socket.connectToServer(path);
    const auto connectDeadline = std::min(limit, Durations::get().tunneldSocketConnect);
    // A local connection is usually settled inside connectToServer(), so this waits just when it
    // is still in progress.
    if (socket.state() == QLocalSocket::ConnectingState) co_await waitForSocket(&socket, connectDeadline);
    if (socket.state() != QLocalSocket::ConnectedState && socket.error() == QLocalSocket::SocketAccessError)
        throwForbidden(path);
    if (socket.state() != QLocalSocket::ConnectedState)
        throwUnavailable(path, socket.state() == QLocalSocket::ConnectingState
                                   ? QStringLiteral("timeout while connecting")
                                   : socketErrorWords(socket.error(), socket.errorString()));

    // Checked before anything is written, since a request may carry a tunnel configuration. An
    // unreadable uid fails too and is shown as "unknown".
    if (const auto uid = peerUid(socket); uid != uid_t(0))
        throw PluginException(QStringLiteral("untrusted_helper"),
                              QStringLiteral("the tunnel helper socket %1 does not belong to root (uid %2): "
                                             "nothing was sent")
                                  .arg(path, uid ? QString::number(*uid) : QStringLiteral("unknown")));

    QJsonObject req;
    req.insert(QStringLiteral("id"), id);
    req.insert(QStringLiteral("method"), method);
    if (!params.isEmpty()) req.insert(QStringLiteral("params"), params);
    // Compact JSON escapes line breaks inside strings, so even a configuration of several lines
    // travels as one line and the final newline marks its end.
    socket.write(QJsonDocument(req).toJson(QJsonDocument::Compact) + '\n');

    QByteArray buffer;
    for (;;) {
        // Data is read before the state and the deadline are tested, so a reply that came together
        // with the close, or just in time, is still used.
        buffer += socket.readAll();
        const int nl = buffer.indexOf('\n');
        if (nl >= 0) {
            // The connection carries a single request, so the first line is its reply; the id is
            // not compared and further bytes are dropped.
            buffer.truncate(nl);
            break;
        }
        if (buffer.size() > kMaxReplyLine)
            throw PluginException(QStringLiteral("bad_reply"),
                                  QStringLiteral("tunnel helper reply too large"));
        if (socket.state() != QLocalSocket::ConnectedState)
            throwUnavailable(path, QStringLiteral("connection closed by the helper"));
        if (left().count() <= 0)
            throw PluginException(
                QStringLiteral("timeout"),
                QStringLiteral("tunnel helper did not answer %1 in time (timeout)").arg(method));
        co_await waitForSocket(&socket, left());
    }
    socket.abort();

    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(buffer, &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject())
        throw PluginException(QStringLiteral("bad_reply"),
                              QStringLiteral("tunnel helper sent an unreadable reply"));
    const QJsonObject reply = doc.object();
    // A refusal by the helper itself gets the same wording as a refusal by the socket's
    // permissions.
    if (!reply.value(QLatin1String("ok")).toBool() &&
        reply.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toString() == kForbidden)
        throwForbidden(path);
    // A reply without a boolean "ok" counts as a failure.
    if (!reply.value(QLatin1String("ok")).toBool())
        throwHelperError(reply.value(QLatin1String("error")).toObject());
    co_return reply.value(QLatin1String("result")).toObject();
}

QCoro::Task<void> TunneldPlugin::initialize() {
    co_await request(QStringLiteral("initialize"), QJsonObject(), Durations::get().tunneldRequest);
}

QCoro::Task<QVariant> TunneldPlugin::invoke(QString method, QVariantMap args) {
    static const QStringList known{QStringLiteral("setupTunnel"), QStringLiteral("getTunnelStats"),
                                   QStringLiteral("pauseBlock"), QStringLiteral("resumeBlock"),
                                   QStringLiteral("checkProtection")};
    // Unlisted names are rejected here, before a connection is opened.
    if (!known.contains(method))
        throw PluginException(QStringLiteral("unknown_method"),
                              QStringLiteral("unknown call %1").arg(method));
    const QJsonObject result =
        co_await request(method, QJsonObject::fromVariantMap(args), Durations::get().tunneldRequest);
    if (method == QLatin1String("pauseBlock") || method == QLatin1String("resumeBlock")) {
        // Applied at once, without waiting for an event; an answer without "pausedMs" clears the
        // pause.
        notePause(result);
        co_return result.toVariantMap();
    }
    if (method == QLatin1String("checkProtection")) co_return result.toVariantMap();
    if (method == QLatin1String("getTunnelStats")) {
        QVariantMap stats;
        // toInteger() keeps 64 bits; toInt() would give 0 for a count above 2,147,483,647.
        stats.insert(QStringLiteral("rxBytes"), result.value(QLatin1String("rxBytes")).toInteger());
        stats.insert(QStringLiteral("txBytes"), result.value(QLatin1String("txBytes")).toInteger());
        co_return stats;
    }
    co_return QVariant();
}

QCoro::Task<void> TunneldPlugin::lookUp(QStringList names) {
    names.removeDuplicates();
    names.removeIf([](const QString &n) { return n.isEmpty() || !QHostAddress(n).isNull(); });
    // With no lookup to count down, the wait below would last until the timer ran out.
    if (names.isEmpty()) co_return;
    // Context object of the lookups, whose callbacks use found and pending by reference; once it
    // is destroyed with the coroutine's frame, no callback runs.
    async_detail::OnceSignal once;
    QHash<QString, QStringList> found;
    int pending = static_cast<int>(names.size());
    QList<int> lookups;
    for (const QString &name : names)
        lookups.append(
            QHostInfo::lookupHost(name, &once, [&found, &pending, &once, name](const QHostInfo &info) {
                QStringList addresses;
                for (const QHostAddress &a : info.addresses())
                    if (!a.isLoopback() && !a.isLinkLocal()) addresses.append(a.toString());
                found.insert(name, addresses);
                // Failed lookups are counted as well, with an empty list, so one bad name does not
                // hold up the others.
                if (--pending == 0) once.fire();
            }));
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &once, &async_detail::OnceSignal::fire);
    timer.start(Durations::get().tunneldRequest);
    // If all the answers are already in, done has been emitted and waiting for it now would not
    // end.
    if (!once.fired()) co_await qCoro(&once, &async_detail::OnceSignal::done);
    for (const int id : lookups)
        QHostInfo::abortHostLookup(id);
    // An empty answer does not overwrite an older one, which backendAddresses() needs when lookups
    // fail. At most 8 addresses are kept per name.
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        if (!it.value().isEmpty()) m_known.insert(it.key(), it.value().mid(0, 8));
}

QCoro::Task<QStringList> TunneldPlugin::backendAddresses() {
    QStringList out = m_declared.backend;
    if (m_declared.backendHost.isEmpty()) co_return out;
    // A host given as an address needs no lookup and is added in Qt's normal spelling.
    if (QHostAddress literal; literal.setAddress(m_declared.backendHost)) {
        out.append(literal.toString());
        co_return out;
    }
    // Looked up now, while nothing blocks; during a block (the reconnection
    // after a drop) the lookup fails and the last answer is used. The probe
    // hosts are looked up in the same go, for the direct probes of a later
    // block.
    QStringList names{m_declared.backendHost};
    names += m_declared.probeHosts;
    co_await lookUp(names);
    out += m_known.value(m_declared.backendHost);
    // Declared addresses stand first and survive the cut: 3 declared and 8 looked up make 11, of
    // which the last 3 are dropped.
    co_return out.mid(0, 8);
}

QCoro::Task<int> TunneldPlugin::probeDirect(QString url, std::chrono::milliseconds limit) {
    const QString host = QUrl(url).host();
    QString address;
    if (QHostAddress literal; literal.setAddress(host)) {
        address = literal.toString();
    } else {
        // A stored answer is used without asking again, however old it is; a lookup is tried only
        // for a host not yet known.
        if (!m_known.contains(host)) {
            const QStringList one{host};
            co_await lookUp(one);
        }
        address = m_known.value(host).value(0);
    }
    // Also reached for a URL without a host, because lookUp() discards empty names.
    if (address.isEmpty())
        throw PluginException(QStringLiteral("probe_failed"),
                              QStringLiteral("Failed host lookup: no known address for %1").arg(host));
    QJsonObject params;
    params.insert(QStringLiteral("url"), url);
    params.insert(QStringLiteral("address"), address);
    params.insert(QStringLiteral("timeoutMs"), static_cast<qint64>(limit.count()));
    // The helper bounds the probe itself; the margin covers the socket.
    const QJsonObject result = co_await request(QStringLiteral("probeDirect"), params,
                                                limit + Durations::get().tunneldSocketConnect);
    co_return result.value(QLatin1String("status")).toInt();
}

QCoro::Task<void> TunneldPlugin::connect(QString config) {
    QJsonObject params;
    params.insert(QStringLiteral("config"), config);
    // The helper lets the back end through a block for TCP to its port
    // only, and refuses addresses without one.
    QStringList backend;
    // Without a port the addresses could not be used, so the lookup and its possible wait are
    // skipped.
    if (m_declared.backendPort > 0) backend = co_await backendAddresses();
    if (!backend.isEmpty()) {
        params.insert(QStringLiteral("backend"), QJsonArray::fromStringList(backend));
        params.insert(QStringLiteral("backendPort"), m_declared.backendPort);
    }
    if (!m_declared.dns.isEmpty())
        params.insert(QStringLiteral("dns"), QJsonArray::fromStringList(m_declared.dns));
    // The answer's content is not used; m_blocking is brought up to date by the status events.
    co_await request(QStringLiteral("connect"), params, Durations::get().tunneldConnectRequest);
}

QCoro::Task<void> TunneldPlugin::disconnect() {
    const std::weak_ptr<bool> alive = m_alive;
    // If this throws, the line below is not reached and m_blocking keeps its value.
    co_await request(QStringLiteral("disconnect"), QJsonObject(), Durations::get().tunneldRequest);
    // Everything is removed, the block included.
    if (!alive.expired()) m_blocking.set(false);
}

QCoro::Task<void> TunneldPlugin::abandonConnect() {
    const std::weak_ptr<bool> alive = m_alive;
    QJsonObject params; // g++ 12 cannot take a braced QJsonObject inside a coroutine
    params.insert(QStringLiteral("keepBlock"), true);
    // Has to finish before the status is asked, so that the answer describes what was left
    // standing; if it throws, no status is requested.
    co_await request(QStringLiteral("disconnect"), params, Durations::get().tunneldRequest);
    // Whether a block stays is the helper's call (a full tunnel's does).
    const QJsonObject result =
        co_await request(QStringLiteral("status"), QJsonObject(), Durations::get().tunneldRequest);
    if (!alive.expired()) noteBlocking(result);
}

QCoro::Task<QString> TunneldPlugin::status() {
    const std::weak_ptr<bool> alive = m_alive;
    const QJsonObject result =
        co_await request(QStringLiteral("status"), QJsonObject(), Durations::get().tunneldRequest);
    // Asking for the status also brings the block and pause values up to date, unless the plugin
    // went away during the wait.
    if (!alive.expired()) noteBlocking(result);
    co_return result.value(QLatin1String("status")).toString();
}

/*
 * Turns a client's JSON parameters into one HTTP or HTTPS GET and answers with the status code or
 * an error line. DirectProber::start() parses the parameters, counts the probe and launches a
 * ProbeRun, which connects a marked descriptor by hand and then gives it to a QSslSocket.
 * Whichever comes first, a status line, an error or the deadline, reaches finish(), which reports
 * through a callback and schedules the run's deletion. The steps after the connect are driven by
 * signals, so the thread needs a running Qt event loop.
 */
#include "direct_probe.h"

#include "config.h"
#include "protocol.h"

#include <QHostAddress>
#include <QJsonValue>
#include <QPointer>
#include <QSocketNotifier>
#include <QSslError>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tunneld {

// Checks run in order and the first failure supplies the reason; the request is set only when all
// of them pass.
ParsedProbe parseDirectProbe(const QJsonObject &params) {
    const auto refuse = [](const QString &why) { return ParsedProbe{std::nullopt, why}; };
    const QString text = params.value(QLatin1String("url")).toString();
    if (text.isEmpty() || text.size() > kMaxProbeUrl)
        return refuse(QStringLiteral("url must be a text of at most %1 characters").arg(kMaxProbeUrl));
    // Raw spaces, CR and LF stop here, before parts of the URL are pasted into the request line
    // and the Host header.
    for (const QChar ch : text)
        if (ch.unicode() <= 0x20 || ch.unicode() >= 0x7f)
            return refuse(QStringLiteral("url must be plain printable ASCII"));
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return refuse(QStringLiteral("url must be an http or https URL"));
    if (!url.userInfo().isEmpty() || url.hasFragment() || url.host().isEmpty())
        return refuse(QStringLiteral("url must have a host and no user or fragment"));

    DirectProbeRequest r;
    r.tls = scheme == QLatin1String("https");
    // An explicit port 0 is refused, and the upper bound keeps the cast to quint16 lossless.
    const int port = url.port(r.tls ? 443 : 80);
    if (port < 1 || port > 65535) return refuse(QStringLiteral("url has no usable port"));
    r.port = static_cast<quint16>(port);

    // A missing, empty or non-string address falls back to the URL's host, so a host name without
    // an address is refused below: nothing here resolves names.
    QString address = params.value(QLatin1String("address")).toString();
    if (address.isEmpty()) address = url.host();
    const auto where = parseHostAddresses({address}, 1);
    if (!where || where->isEmpty())
        return refuse(QStringLiteral(
            "address must be one host address (no loopback, link-local, multicast or unspecified)"));
    r.address = where->first();

    const QString host = url.host(QUrl::FullyEncoded);
    const bool defaultPort = url.port() == -1;
    r.host = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    if (!defaultPort) r.host += QLatin1Char(':') + QString::number(port);
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) target = "/";
    if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    if (!target.startsWith('/')) return refuse(QStringLiteral("url path must start with /"));
    r.target = target;

    const QJsonValue limit = params.value(QLatin1String("timeoutMs"));
    if (!limit.isUndefined() && !limit.isNull()) {
        if (!limit.isDouble()) return refuse(QStringLiteral("timeoutMs must be a number"));
        // Out-of-range values are clamped, not refused: 100 becomes 500 and 60000 becomes 5000. A
        // fraction such as 750.5 makes toInt() return the default, 4000.
        r.timeoutMs = std::clamp(limit.toInt(kDefaultProbeMs), kMinProbeMs, kMaxProbeMs);
    }
    return ParsedProbe{r, {}};
}

std::optional<int> parseStatusLine(const QByteArray &received) {
    const int end = received.indexOf("\r\n");
    // No CRLF yet means wait for more, unless kMaxAnswerBytes have arrived; then the answer counts
    // as not HTTP, which ends the wait.
    if (end < 0) return received.size() >= kMaxAnswerBytes ? std::optional<int>(-1) : std::nullopt;
    const QList<QByteArray> parts = received.left(end).split(' ');
    // "HTTP/1.1 204 No Content" splits into "HTTP/1.1", "204" and the reason words, which are
    // ignored. The code must be three characters long and at least 100, so "099" gives -1.
    if (parts.size() < 2 || !parts.at(0).startsWith("HTTP/1.") || parts.at(1).size() != 3) return -1;
    bool ok = false;
    const int status = parts.at(1).toInt(&ok);
    return ok && status >= 100 ? status : -1;
}

// Joins the fields without escaping, so it relies on the checks parseDirectProbe() made.
QByteArray probeRequestText(const DirectProbeRequest &r) {
    return "GET " + r.target + " HTTP/1.1\r\nHost: " + r.host.toLatin1() +
           "\r\nUser-Agent: quelta-tunneld-probe\r\nAccept: */*\r\nCache-Control: no-cache\r\n"
           "Connection: close\r\n\r\n";
}

namespace {

QString errnoWords(int err) {
    switch (err) {
    case ECONNREFUSED:
        return QStringLiteral("Connection refused");
    case ENETUNREACH:
        return QStringLiteral("Network is unreachable");
    case EHOSTUNREACH:
        return QStringLiteral("No route to host");
    case ETIMEDOUT:
        return QStringLiteral("timeout");
    default:
        return QString::fromLocal8Bit(std::strerror(err));
    }
}

// One probe: a marked, non-blocking TCP connect of our own (Qt cannot mark a
// socket before it connects), then the GET over Qt's socket (TLS included).
class ProbeRun : public QObject {
public:
    ProbeRun(DirectProbeRequest r, std::function<void(std::optional<int>, QString)> done)
        : m_r(std::move(r)), m_done(std::move(done)) {
        // One timer covers the connect, the TLS handshake and the wait for the status line
        // together.
        m_deadline.setSingleShot(true);
        QObject::connect(&m_deadline, &QTimer::timeout, this,
                         [this] { finish({}, QStringLiteral("timeout")); });
    }
    ~ProbeRun() override {
        // Still set only if the descriptor was never handed to the QSslSocket; closing it after
        // that would close it twice.
        if (m_fd >= 0) ::close(m_fd);
    }

    void run() {
        m_deadline.start(m_r.timeoutMs);
        const QHostAddress to(m_r.address);
        const bool v6 = to.protocol() == QAbstractSocket::IPv6Protocol;
        m_fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_fd < 0) return finish({}, errnoWords(errno));
        const quint32 mark = kDirectMark;
        // The mark must be set before connect(), because the first SYN is already routed by it. If
        // the kernel refuses the mark, the probe ends instead of going out unmarked.
        if (::setsockopt(m_fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0)
            return finish({}, QStringLiteral("cannot mark the probe: ") + errnoWords(errno));
        sockaddr_storage sa{};
        socklen_t len = 0;
        if (v6) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&sa);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(m_r.port);
            ::inet_pton(AF_INET6, m_r.address.toLatin1().constData(), &a->sin6_addr);
            len = sizeof *a;
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&sa);
            a->sin_family = AF_INET;
            a->sin_port = htons(m_r.port);
            ::inet_pton(AF_INET, m_r.address.toLatin1().constData(), &a->sin_addr);
            len = sizeof *a;
        }
        // A non-blocking connect may succeed at once; EINPROGRESS means the result comes later
        // through the notifier.
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&sa), len) == 0) return connected();
        if (errno != EINPROGRESS) return finish({}, errnoWords(errno));
        m_writable = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
        QObject::connect(m_writable.get(), &QSocketNotifier::activated, this, [this] {
            // The descriptor turns writable on failure as well as success, so SO_ERROR has to tell
            // which. Disabling the notifier first keeps it from firing again.
            m_writable->setEnabled(false);
            int err = 0;
            socklen_t l = sizeof err;
            ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &l);
            if (err != 0) return finish({}, errnoWords(err));
            connected();
        });
    }

private:
    void connected() {
        // Our notifier must go before QSslSocket starts watching the same descriptor with its own.
        dropNotifier();
        m_socket = new QSslSocket(this);
        // On failure m_fd keeps its value, so the destructor still closes the descriptor.
        if (!m_socket->setSocketDescriptor(m_fd)) return finish({}, m_socket->errorString());
        m_fd = -1; // the socket owns it now
        QObject::connect(m_socket, &QSslSocket::readyRead, this, [this] { onRead(); });
        QObject::connect(m_socket, &QAbstractSocket::errorOccurred, this,
                         [this](QAbstractSocket::SocketError) { finish({}, m_socket->errorString()); });
        // Certificate errors are never ignored here: the first one becomes the probe's error.
        QObject::connect(m_socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
            finish({}, QStringLiteral("TLS: ") + (errors.isEmpty() ? QStringLiteral("handshake failed")
                                                                   : errors.first().errorString()));
        });
        if (!m_r.tls) {
            m_socket->write(probeRequestText(m_r));
            return;
        }
        if (!QSslSocket::supportsSsl())
            return finish({}, QStringLiteral("TLS is not available to the helper"));
        QObject::connect(m_socket, &QSslSocket::encrypted, this,
                         [this] { m_socket->write(probeRequestText(m_r)); });
        // Qt was given a bare descriptor and knows no host name, so the name to verify is cut from
        // the Host value: "[2001:db8::1]:8443" gives "2001:db8::1", "example.com:8443" gives
        // "example.com". Brackets are tested first because an IPv6 literal contains colons itself.
        QString peer = m_r.host;
        if (peer.startsWith(QLatin1Char('[')))
            peer = peer.mid(1, peer.indexOf(QLatin1Char(']')) - 1);
        else if (const int colon = peer.lastIndexOf(QLatin1Char(':')); colon > 0)
            peer.truncate(colon);
        m_socket->setPeerVerifyName(peer);
        m_socket->startClientEncryption();
    }

    // Not deleted at once: this may run inside the notifier's own signal.
    void dropNotifier() {
        if (!m_writable) return;
        m_writable->setEnabled(false);
        // release() empties the pointer, so the later call from finish() does nothing.
        m_writable.release()->deleteLater();
    }

    void onRead() {
        // The status line may arrive in pieces, so bytes add up across calls, and each read is
        // limited to what remains of the cap.
        m_received += m_socket->read(kMaxAnswerBytes - m_received.size());
        const auto status = parseStatusLine(m_received);
        if (!status) return;
        if (*status < 0) return finish({}, QStringLiteral("not an HTTP answer"));
        // Any valid status counts as an answer, 404 or 500 included; a redirect is reported, not
        // followed.
        finish(*status, {});
    }

    // The single exit of a run. Timer, socket errors and reads can all lead here, and the flag
    // lets only the first one report.
    void finish(std::optional<int> status, QString error) {
        if (m_finished) return;
        m_finished = true;
        m_deadline.stop();
        dropNotifier();
        if (m_socket) {
            // Disconnected before abort(), so signals raised by the abort do not come back into
            // this object.
            m_socket->disconnect(this);
            m_socket->abort();
        }
        // Deleted on the next turn: finish() may run inside one of our own slots.
        auto done = std::move(m_done);
        deleteLater();
        done(status, error);
    }

    DirectProbeRequest m_r;
    std::function<void(std::optional<int>, QString)> m_done;
    QTimer m_deadline;
    // -1 before the socket is created and again once m_socket owns the descriptor.
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_writable;
    QSslSocket *m_socket = nullptr;
    QByteArray m_received;
    bool m_finished = false;
};

} // namespace

// Refused parameters and the busy case reply before this call returns, and so does a probe whose
// connect fails at once.
void DirectProber::start(const QJsonValue &id, const QJsonObject &params, Reply reply) {
    const ParsedProbe parsed = parseDirectProbe(params);
    if (!parsed.request) return reply(errorLine(id, QStringLiteral("bad_request"), parsed.error));
    if (m_inFlight >= kMaxProbesInFlight)
        return reply(
            errorLine(id, QStringLiteral("busy"), QStringLiteral("a direct probe is already running")));
    // Raised before run(), which may finish synchronously and lower the count again through the
    // callback.
    ++m_inFlight;
    QPointer<DirectProber> self(this);
    auto *run = new ProbeRun(*parsed.request, [self, id, reply](std::optional<int> status, QString error) {
        if (self) --self->m_inFlight;
        if (!status) return reply(errorLine(id, QStringLiteral("probe_failed"), error));
        QJsonObject o;
        o.insert(QStringLiteral("status"), *status);
        reply(successLine(id, o));
    });
    // As a child of the prober, a run still in progress is destroyed together with it.
    run->setParent(this);
    run->run();
}

} // namespace tunneld

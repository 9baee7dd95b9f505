// The helper's socket server under clients that try to break it: a request
// line spread over chunks past the limit, a client that never reads its
// replies, and a flood of subscriptions while a disconnect must get through.
// The server runs in this process; its tunnel manager never brings a tunnel
// up (only status, subscribe and disconnect are asked).

#include "server.h"
#include "tunnel_manager.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tunneld;

namespace {
// A non-blocking client socket: the server shares this thread.
class RawClient {
public:
    explicit RawClient(const QString &path) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        std::memcpy(addr.sun_path, p.constData(), p.size());
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    ~RawClient() { ::close(m_fd); }
    bool connected() const { return m_connected; }

    // Writes what the socket takes now; the bytes written.
    qint64 send(const QByteArray &data) {
        const ssize_t n = ::send(m_fd, data.constData(), data.size(), MSG_NOSIGNAL);
        return n < 0 ? 0 : n;
    }
    // Reads what arrived; true once the server closed the connection.
    bool readAvailable() {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n > 0) {
                m_in.append(buf, static_cast<int>(n));
                continue;
            }
            if (n == 0 || errno == ECONNRESET || errno == EPIPE) m_closed = true;
            return m_closed;
        }
    }
    // The server closed the connection; nothing is read.
    bool hungUp() const {
        pollfd p{m_fd, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }
    bool closed() {
        readAvailable();
        return m_closed;
    }
    QByteArray received() {
        readAvailable();
        return m_in;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    bool m_closed = false;
    QByteArray m_in;
};
} // namespace

class TunnelDaemonServerTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        TunnelManager::Options topt;
        topt.ifname = QStringLiteral("qtst%1").arg(::getpid() % 100000);
        topt.stateDir = m_dir.filePath(QStringLiteral("state"));
        topt.dnsMode = DnsMode::Off;
        // The protection check asks this file's resolvers, on the port of a
        // resolver of this test that never answers.
        topt.resolvConf = m_dir.filePath(QStringLiteral("resolv.conf"));
        topt.checkDnsPort = m_silentResolver.port;
        m_tunnel = std::make_unique<TunnelManager>(topt);
        Server::Options sopt;
        sopt.socketPath = m_dir.filePath(QStringLiteral("sock"));
        m_server = std::make_unique<Server>(sopt, *m_tunnel);
        const auto err = m_server->listen();
        QVERIFY2(!err, err ? qPrintable(*err) : "");
    }
    void cleanup() {
        m_server.reset();
        m_tunnel.reset();
    }

    // The limit counts the bytes before the newline, wherever they came from.
    void longLineInChunksIsRefused_data() {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::newRow("60 KiB, then a chunk ending the line")
            << QList<QByteArray>{QByteArray(60 * 1024, 'x'), QByteArray(10 * 1024, 'y') + "\n"};
        QTest::newRow("many small chunks") << QList<QByteArray>(70, QByteArray(1024, 'z'));
        QTest::newRow("a good request, then an endless line") << QList<QByteArray>{
            "{\"id\":1,\"method\":\"status\"}\n" + QByteArray(40 * 1024, 'x'), QByteArray(40 * 1024, 'x')};
    }
    void longLineInChunksIsRefused() {
        QFETCH(QList<QByteArray>, chunks);
        RawClient c(socketPath());
        QVERIFY(c.connected());
        for (const QByteArray &chunk : chunks) {
            qint64 sent = 0;
            while (sent < chunk.size() && !c.closed()) {
                sent += c.send(chunk.mid(sent));
                QTest::qWait(1);
            }
        }
        QTRY_VERIFY(c.closed());
        QVERIFY2(c.received().contains("request_too_large"), c.received().constData());
        QVERIFY(answersStatus());
    }

    // "probeDirect" is served on the connection that asked, with its id; a
    // target the helper must never fetch for anybody (its own loopback, a
    // link-local metadata address) is refused before anything is sent, and
    // the connection goes on serving.
    void directProbeRefusesForbiddenTargets_data() {
        QTest::addColumn<QByteArray>("params");
        QTest::newRow("loopback") << QByteArray("{\"url\":\"http://127.0.0.1:8080/\"}");
        QTest::newRow("link-local") << QByteArray("{\"url\":\"http://169.254.169.254/latest/meta-data/\"}");
        QTest::newRow("a name without an address")
            << QByteArray("{\"url\":\"http://api.example/api/ping/\"}");
    }
    void directProbeRefusesForbiddenTargets() {
        QFETCH(QByteArray, params);
        RawClient c(socketPath());
        QVERIFY(c.connected());
        c.send("{\"id\":41,\"method\":\"probeDirect\",\"params\":" + params + "}\n");
        c.send("{\"id\":42,\"method\":\"status\"}\n");
        QTRY_VERIFY(c.received().contains("\"id\":42"));
        QVERIFY2(c.received().contains("\"id\":41,\"ok\":false") && c.received().contains("bad_request"),
                 c.received().constData());
    }

    // Replies nobody reads stop at a bound: the client is closed.
    void clientThatNeverReadsIsClosed() {
        RawClient c(socketPath());
        QVERIFY(c.connected());
        const QByteArray request = "{\"id\":1,\"method\":\"status\"}\n";
        QByteArray burst;
        for (int i = 0; i < 1000; ++i)
            burst += request;
        bool closed = false;
        // Up to 20 MB of requests: without the bound the replies would pile up in the helper.
        for (int round = 0; round < 700 && !closed; ++round) {
            qint64 sent = 0;
            while (sent < burst.size()) {
                const qint64 n = c.send(burst.mid(sent));
                if (n == 0) break;
                sent += n;
            }
            QTest::qWait(2);
            closed = c.hungUp();
        }
        QVERIFY(closed);
        QVERIFY(answersStatus());
    }

    // Subscriptions are bounded per peer and never starve requests.
    void disconnectGetsThroughASubscriptionFlood() {
        std::vector<std::unique_ptr<RawClient>> flood;
        for (int i = 0; i < 80; ++i) {
            flood.push_back(std::make_unique<RawClient>(socketPath()));
            flood.back()->send("{\"id\":1,\"method\":\"subscribe\"}\n");
            QTest::qWait(1);
        }
        // Plain connections that stay open and send nothing count too.
        for (int i = 0; i < 40; ++i) {
            flood.push_back(std::make_unique<RawClient>(socketPath()));
            QTest::qWait(1);
        }
        RawClient c(socketPath());
        c.send("{\"id\":9,\"method\":\"disconnect\"}\n");
        QTRY_VERIFY(c.received().contains("\"id\":9,\"ok\":true"));
        const auto open =
            std::count_if(flood.begin(), flood.end(), [](const auto &f) { return !f->closed(); });
        QVERIFY2(open <= kMaxSubscribersPerPeer + kMaxConnectionsPerPeer, qPrintable(QString::number(open)));
    }

    // The back end is let through a block for one TCP port: a connect that
    // declares addresses without a valid port is refused before anything
    // else is looked at (the configuration here would be refused next).
    void backEndNeedsItsPort_data() {
        QTest::addColumn<QByteArray>("params");
        QTest::addColumn<QByteArray>("code");
        QTest::newRow("no port") << QByteArray("\"backend\":[\"192.0.2.90\"]") << QByteArray("bad_request");
        QTest::newRow("port 0") << QByteArray("\"backend\":[\"192.0.2.90\"],\"backendPort\":0")
                                << QByteArray("bad_request");
        QTest::newRow("port out of range")
            << QByteArray("\"backend\":[\"192.0.2.90\"],\"backendPort\":65536") << QByteArray("bad_request");
        QTest::newRow("port as text") << QByteArray("\"backend\":[\"192.0.2.90\"],\"backendPort\":\"443\"")
                                      << QByteArray("bad_request");
        QTest::newRow("fractional port")
            << QByteArray("\"backend\":[\"192.0.2.90\"],\"backendPort\":443.5") << QByteArray("bad_request");
        QTest::newRow("address and port")
            << QByteArray("\"backend\":[\"192.0.2.90\"],\"backendPort\":443") << QByteArray("invalid_config");
        QTest::newRow("neither") << QByteArray() << QByteArray("invalid_config");
    }
    void backEndNeedsItsPort() {
        QFETCH(QByteArray, params);
        QFETCH(QByteArray, code);
        RawClient c(socketPath());
        c.send("{\"id\":3,\"method\":\"connect\",\"params\":{\"config\":\"[Nothing]\"" +
               (params.isEmpty() ? QByteArray() : ',' + params) + "}}\n");
        QTRY_VERIFY(c.received().contains("\"id\":3"));
        QVERIFY2(c.received().contains("\"code\":\"" + code + '"'), c.received().constData());
    }

    // A pause of the block is refused when its length is out of bounds or
    // when there is no block to pause; a status answer says no pause runs.
    void pauseNeedsABlock_data() {
        QTest::addColumn<QByteArray>("params");
        QTest::addColumn<QByteArray>("code");
        QTest::newRow("too short") << QByteArray("{\"ms\":1000}") << QByteArray("bad_request");
        QTest::newRow("too long") << QByteArray("{\"ms\":3600000}") << QByteArray("bad_request");
        QTest::newRow("length as text") << QByteArray("{\"ms\":\"60000\"}") << QByteArray("bad_request");
        QTest::newRow("no block") << QByteArray("{\"ms\":60000}") << QByteArray("not_blocking");
    }
    void pauseNeedsABlock() {
        QFETCH(QByteArray, params);
        QFETCH(QByteArray, code);
        RawClient c(socketPath());
        c.send("{\"id\":8,\"method\":\"pauseBlock\",\"params\":" + params + "}\n");
        c.send("{\"id\":9,\"method\":\"status\"}\n");
        QTRY_VERIFY(c.received().contains("\"id\":9"));
        QVERIFY2(c.received().contains("\"code\":\"" + code + '"'), c.received().constData());
        QVERIFY2(c.received().contains("\"pausedMs\":0"), c.received().constData());
    }

    // The protection check waits for its DNS answers (a silent resolver: the
    // whole time-out) without holding up other requests: a status request
    // sent after the check, on the same connection, is answered first. A
    // third check while two wait is refused.
    void protectionCheckDoesNotHoldUpRequests() {
        QFile conf(m_dir.filePath(QStringLiteral("resolv.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly) && conf.write("nameserver 127.0.0.1\n") > 0);
        conf.close();
        RawClient c(socketPath());
        c.send("{\"id\":51,\"method\":\"checkProtection\"}\n{\"id\":52,\"method\":\"status\"}\n");
        QTRY_VERIFY_WITH_TIMEOUT(c.received().contains("\"id\":52"), 10000);
        RawClient other(socketPath());
        other.send(
            "{\"id\":61,\"method\":\"checkProtection\"}\n{\"id\":62,\"method\":\"checkProtection\"}\n");
        QTRY_VERIFY_WITH_TIMEOUT(c.received().contains("\"id\":51"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(other.received().contains("\"id\":61"), 10000);
        const QByteArray got = c.received();
        QVERIFY2(got.indexOf("\"id\":52,\"ok\":true") >= 0 &&
                     got.indexOf("\"id\":52") < got.indexOf("\"id\":51"),
                 got.constData());
        // The check's own answer: the silent resolver, unanswered.
        QVERIFY2(got.contains("\"id\":51,\"ok\":true") && got.contains("\"server\":\"127.0.0.1\"") &&
                     got.contains("\"error\""),
                 got.constData());
        QVERIFY2(other.received().contains("\"code\":\"busy\"") &&
                     other.received().contains("\"id\":62,\"ok\":false"),
                 other.received().constData());
    }

private:
    // A UDP socket on loopback that reads nothing and answers nothing.
    struct SilentResolver {
        SilentResolver() {
            fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
                ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
                port = ntohs(a.sin_port);
        }
        ~SilentResolver() { ::close(fd); }
        int fd = -1;
        quint16 port = 0;
    };

    QString socketPath() const { return m_dir.filePath(QStringLiteral("sock")); }

    bool answersStatus() {
        RawClient c(socketPath());
        c.send("{\"id\":5,\"method\":\"status\"}\n");
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000) {
            if (c.received().contains("\"id\":5,\"ok\":true")) return true;
            QTest::qWait(5);
        }
        return false;
    }

    QTemporaryDir m_dir;
    SilentResolver m_silentResolver;
    std::unique_ptr<TunnelManager> m_tunnel;
    std::unique_ptr<Server> m_server;
};

QTEST_GUILESS_MAIN(TunnelDaemonServerTest)
#include "tunnel_daemon_server_test.moc"

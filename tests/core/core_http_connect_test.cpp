// How the HTTP client connects to a host with several addresses (RFC 8305,
// "Happy Eyeballs"): the addresses are tried in interleaved families, a new
// attempt every stagger while the earlier ones go on, the first connection
// wins and the rest are dropped, and each attempt has its own time-out.
//
// The connects are real: the test moves into a network namespace of its own
// (root only) where loopback carries every address, and its own firewall
// there makes some addresses silent (every SYN dropped) or slow (the first
// SYN of each connection dropped: the kernel resends it after 1 s). Only the
// name lookup is answered by the test.
#include "core/durations.h"
#include "core/http.h"
#include "core/http_connection.h"
#include "core_http_failure.h"
#include "support/await.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <sched.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
// Every address is on loopback; what the firewall does to its SYNs makes it
// live, dead or slow. 127.0.0.4 has no listener (refused at once).
const char *const kFirewall = R"(
table inet quelta_http_connect {
  set synseen { type inet_service; flags dynamic,timeout; timeout 60s; }
  chain in {
    type filter hook input priority 0; policy accept;
    ip daddr 127.0.0.2 tcp flags & (syn | ack) == syn drop
    ip6 daddr 2001:db8::2 tcp flags & (syn | ack) == syn drop
    ip daddr 127.0.0.3 tcp flags & (syn | ack) == syn tcp sport @synseen accept
    ip daddr 127.0.0.3 tcp flags & (syn | ack) == syn add @synseen { tcp sport } drop
    ip6 daddr 2001:db8::3 tcp flags & (syn | ack) == syn tcp sport @synseen accept
    ip6 daddr 2001:db8::3 tcp flags & (syn | ack) == syn add @synseen { tcp sport } drop
  }
}
)";
const QStringList kListening = {"127.0.0.1", "::1", "127.0.0.2", "2001:db8::2", "127.0.0.3", "2001:db8::3"};

bool runTool(const QString &program, const QStringList &args, const QByteArray &input = {}) {
    QProcess p;
    p.start(program, args);
    if (!input.isEmpty()) p.write(input);
    p.closeWriteChannel();
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QList<QHostAddress> addressesOf(const QStringList &texts) {
    QList<QHostAddress> out;
    for (const QString &t : texts)
        out.append(QHostAddress(t));
    return out;
}
} // namespace

class CoreHttpConnectTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // The namespace belongs to this thread (the one that opens every
        // socket) and goes away with the process.
        if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return;
        m_namespace = runTool("ip", {"link", "set", "lo", "up"}) &&
                      runTool("ip", {"-6", "addr", "add", "2001:db8::2/128", "dev", "lo", "nodad"}) &&
                      runTool("ip", {"-6", "addr", "add", "2001:db8::3/128", "dev", "lo", "nodad"}) &&
                      runTool("nft", {"-f", "-"}, kFirewall);
        if (!m_namespace) return;
        for (const QString &address : kListening) {
            auto *server = new QTcpServer(this);
            if (!server->listen(QHostAddress(address), m_port)) QFAIL(qPrintable(server->errorString()));
            m_port = server->serverPort();
            QObject::connect(server, &QTcpServer::newConnection, server, [this, server, address] {
                while (QTcpSocket *s = server->nextPendingConnection()) {
                    s->setParent(server);
                    QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, address] {
                        if (!s->peek(s->bytesAvailable()).contains("\r\n\r\n")) return;
                        s->readAll();
                        m_requests[address] += 1;
                        const QByteArray body = address.toLatin1();
                        s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                                 "\r\n\r\n" + body);
                    });
                }
            });
        }
    }
    void init() {
        Http::forgetKeptConnections();
        m_requests.clear();
    }
    void cleanup() { HttpHostLookup::replaceForTests({}); }

    // The resolver's first family leads, then the families take turns.
    void interleavedOrder_data() {
        QTest::addColumn<QStringList>("resolved");
        QTest::addColumn<QStringList>("tried");
        QTest::newRow("IPv6 first") << QStringList{"2001:db8::1", "2001:db8::2", "192.0.2.1", "192.0.2.2"}
                                    << QStringList{"2001:db8::1", "192.0.2.1", "2001:db8::2", "192.0.2.2"};
        QTest::newRow("IPv4 first, more IPv6")
            << QStringList{"192.0.2.1", "2001:db8::1", "2001:db8::2", "2001:db8::3"}
            << QStringList{"192.0.2.1", "2001:db8::1", "2001:db8::2", "2001:db8::3"};
        QTest::newRow("families mixed")
            << QStringList{"2001:db8::1", "192.0.2.1", "192.0.2.2", "2001:db8::2"}
            << QStringList{"2001:db8::1", "192.0.2.1", "2001:db8::2", "192.0.2.2"};
        QTest::newRow("one family") << QStringList{"192.0.2.2", "192.0.2.1"}
                                    << QStringList{"192.0.2.2", "192.0.2.1"};
    }
    void interleavedOrder() {
        QFETCH(QStringList, resolved);
        QFETCH(QStringList, tried);
        QCOMPARE(interleavedAddresses(addressesOf(resolved)), addressesOf(tried));
    }

    // `resolved`: what the name resolves to, in the resolver's order.
    // `answeredBy`: the address whose server answers (empty: the request
    // fails with `error`). No other server ever sees the request. Every
    // request has a 2.5 s bound; the kernel resends a lost SYN after 1 s.
    // Most rows stagger by 50 ms and let an attempt run 10 s, so only
    // attempts racing side by side answer in time; the rows that stagger
    // by 10 s pass only when an attempt's failure or time-out starts the
    // next one at once.
    void firstToConnectWins_data() {
        QTest::addColumn<QStringList>("resolved");
        QTest::addColumn<int>("staggerMs");
        QTest::addColumn<int>("attemptMs");
        QTest::addColumn<QString>("answeredBy");
        QTest::addColumn<QString>("error");
        const auto row = [](const char *name, const QStringList &resolved, const QString &answeredBy,
                            const QString &error = {}, int staggerMs = 50, int attemptMs = 10000) {
            QTest::newRow(name) << resolved << staggerMs << attemptMs << answeredBy << error;
        };
        row("dead IPv6 first", {"2001:db8::2", "127.0.0.1"}, "127.0.0.1");
        row("dead IPv4 first", {"127.0.0.2", "::1"}, "::1");
        row("slow IPv6 first", {"2001:db8::3", "127.0.0.1"}, "127.0.0.1");
        row("slow IPv4 first, then dead IPv6", {"127.0.0.3", "2001:db8::2"}, "127.0.0.3");
        row("dead and slow IPv6, then IPv4", {"2001:db8::2", "2001:db8::3", "127.0.0.1"}, "127.0.0.1");
        row("only IPv4: dead, then live", {"127.0.0.2", "127.0.0.1"}, "127.0.0.1");
        row("only IPv6: dead, then live", {"2001:db8::2", "::1"}, "::1");
        row("one slow address", {"127.0.0.3"}, "127.0.0.3");
        row("refused first: the next at once", {"127.0.0.4", "::1"}, "::1", {}, 10000);
        row("dead first: the next after its attempt time-out", {"2001:db8::2", "127.0.0.1"}, "127.0.0.1", {},
            10000, 200);
        // The first gives up for the second, which runs until the bound.
        row("every address dead", {"2001:db8::2", "127.0.0.2"}, {}, "TimeoutException: timeout after 2500 ms",
            50, 200);
        row("every address refused", {"127.0.0.4"}, {}, "Connection refused (address: multi.test");
        row("no address", {}, {}, "Failed host lookup: 'multi.test'");
    }
    void firstToConnectWins() {
        if (!m_namespace) QSKIP("needs root: runs in a network namespace of its own");
        QFETCH(QStringList, resolved);
        QFETCH(int, staggerMs);
        QFETCH(int, attemptMs);
        QFETCH(QString, answeredBy);
        QFETCH(QString, error);
        Durations d = Durations::get();
        d.httpConnectStagger = std::chrono::milliseconds(staggerMs);
        d.httpConnectAttempt = std::chrono::milliseconds(attemptMs);
        ScopedDurations shrink(d);
        HttpHostLookup::replaceForTests([resolved](const QString &host) {
            return host == QLatin1String("multi.test") ? addressesOf(resolved) : QList<QHostAddress>();
        });
        const QUrl url(QStringLiteral("http://multi.test:%1/which").arg(m_port));
        auto task = Http::get(url, {}, 2500ms);
        if (!error.isEmpty()) {
            const QString text = failureOf(std::move(task));
            QVERIFY2(text.contains(error), qPrintable(text));
            QVERIFY(m_requests.isEmpty());
            return;
        }
        QCOMPARE(test::await(std::move(task)).body, answeredBy.toLatin1());
        QCOMPARE(m_requests, (QHash<QString, int>{{answeredBy, 1}}));
    }

    // The request's own bound still ends a connect that outlasts it.
    void boundEndsTheRace() {
        if (!m_namespace) QSKIP("needs root: runs in a network namespace of its own");
        HttpHostLookup::replaceForTests([](const QString &) {
            return addressesOf({"2001:db8::2", "127.0.0.2"});
        });
        const QString text =
            failureOf(Http::get(QUrl(QStringLiteral("http://multi.test:%1/").arg(m_port)), {}, 300ms));
        QVERIFY2(text.startsWith(QLatin1String("TimeoutException: timeout after 300 ms")), qPrintable(text));
    }

private:
    bool m_namespace = false;
    quint16 m_port = 0;
    QHash<QString, int> m_requests;
};

QTEST_GUILESS_MAIN(CoreHttpConnectTest)
#include "core_http_connect_test.moc"

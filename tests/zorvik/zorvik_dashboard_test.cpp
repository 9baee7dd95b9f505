/*
 * Runs the dashboard against a small local server and checks its status socket, its country list
 * and its log-out. The fixture starts the server, scripts the default replies and signs in; open()
 * then shows the dashboard, so a test that needs other replies registers them before open(). The
 * server looks at each request head: a WebSocket upgrade goes to the WebSocket server, anything
 * else is counted and gets its scripted reply. Things that must happen are polled with a limit;
 * things that must not happen are checked after a fixed wait.
 */
#include "support/shell_fixture.h"

#include "account/login_page.h"
#include "pages/zorvik_dashboard.h"

#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace {
// A back end on one loopback port that answers scripted HTTP and accepts the
// status socket (the client derives the socket's host from the API address).
class MiniBackend : public QObject {
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        int delayMs = 0;
    };
    // The WebSocket server does not listen itself: it gets its connections from onData(), so HTTP
    // and WebSocket share the one port. Port 0 lets the system pick a free one, which baseUrl()
    // then reports.
    MiniBackend() : m_ws(QStringLiteral("test"), QWebSocketServer::NonSecureMode) {
        m_tcp.listen(QHostAddress::LocalHost, 0);
        connect(&m_tcp, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_tcp.nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, this, [this, s] { onData(s); });
        });
        connect(&m_ws, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *c = m_ws.nextPendingConnection()) {
                // Pending sockets start as children of the WebSocket server; `m_clients` holds
                // guarded pointers, so a socket that has been deleted reads as null there.
                c->setParent(this); // the server's sockets go with it
                m_clients.append(c);
                ++accepted;
                lastQuery = c->requestUrl().query();
            }
        });
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_tcp.serverPort()); }
    // A second call for the same path replaces the first reply, which is how a test overrides the
    // defaults set by the fixture.
    void on(const QString &path, Reply r) { m_routes.insert(path, r); }
    int hits(const QString &path) const { return m_hits.value(path); }
    QWebSocket *client() const { return m_clients.isEmpty() ? nullptr : m_clients.last().data(); }
    void closeClients() {
        for (auto &c : m_clients)
            if (c) c->close();
    }

    int accepted = 0;
    QString lastQuery;

private:
    void onData(QTcpSocket *s) {
        // Only peeks: the WebSocket server must still find the whole handshake in the socket.
        // While the blank line that ends the head is missing, nothing is consumed and the next
        // readyRead looks again.
        const QByteArray head = s->peek(8192);
        if (!head.contains("\r\n\r\n")) return;
        if (head.toLower().contains("upgrade: websocket")) {
            // Cuts this object's readyRead handler before the handover; otherwise WebSocket frames
            // would come back here and be taken for HTTP.
            s->disconnect(this);
            m_ws.handleConnection(s);
            return;
        }
        s->readAll();
        const QList<QByteArray> line = head.left(head.indexOf("\r\n")).split(' ');
        // "GET /api/x?a=1 HTTP/1.1" gives "/api/x": routes and hit counts ignore the query.
        const QString path = QString::fromLatin1(line.value(1)).section(QLatin1Char('?'), 0, 0);
        // Counted on arrival, before the delay, so a test can see a request whose reply is still
        // outstanding.
        m_hits[path] += 1;
        const Reply r = m_routes.value(path, Reply{404, "{}"});
        // The client may give up during the delay and the socket may be gone by then, hence the
        // guarded pointer and the state check.
        QPointer<QTcpSocket> guard(s);
        QTimer::singleShot(r.delayMs, this, [guard, r] {
            if (!guard || guard->state() != QAbstractSocket::ConnectedState) return;
            guard->write("HTTP/1.1 " + QByteArray::number(r.status) +
                         " X\r\nContent-Type: application/json\r\n"
                         "Connection: close\r\nContent-Length: " +
                         QByteArray::number(r.body.size()) + "\r\n\r\n" + r.body);
            guard->disconnectFromHost();
        });
    }

    QTcpServer m_tcp;
    QWebSocketServer m_ws;
    QHash<QString, Reply> m_routes;
    QHash<QString, int> m_hits;
    QList<QPointer<QWebSocket>> m_clients;
};

struct ZorvikFixture : ShellFixture {
    MiniBackend backend;
    ZorvikDashboard *dash = nullptr;
    ZorvikFixture() {
        // The backend member is built before this body runs, so it already listens and its port is
        // known.
        platform.settings->apiBaseUrl = backend.baseUrl();
        platform.install();
        backend.on(QStringLiteral("/api/ping-auth/"), {200, "{}"});
        backend.on(QStringLiteral("/api/zorvik/status/"), {204, {}});
        signIn(QStringLiteral("zorvik"), {QStringLiteral("Zorvik")});
    }
    // The client's own navigator on the root stack, as the application root
    // installs it.
    AppNavigator navigator;
    // The navigator is a member, so it is uninstalled before it is destroyed.
    ~ZorvikFixture() { Navigator::install(nullptr); }
    // The dashboard alone on a root stack (no splash decision around it).
    void open() {
        window = std::make_unique<AppWindow>();
        auto *root = new ScreenStack;
        ScreenStack::setRoot(root);
        Navigator::install(&navigator);
        window->setRoot(root);
        window->show();
        root->push(dash = new ZorvikDashboard);
    }
};
} // namespace

class ZorvikDashboardTest : public QObject {
    Q_OBJECT
private slots:
    // The server closes the socket: reopened after the delay, each time after
    // a new session check, never two at once.
    void reconnectsAfterEveryClose() {
        // Each round closes the server side, sees the reconnect pending, then expects exactly one
        // more socket and one more session check: after round 3 both counts are 3.
        ZorvikFixture f;
        f.open();
        QTRY_COMPARE_WITH_TIMEOUT(f.backend.accepted, 1, 3000);
        QCOMPARE(f.backend.lastQuery, QStringLiteral("token=access-1"));
        for (int round = 2; round <= 3; ++round) {
            f.backend.closeClients();
            QTRY_VERIFY_WITH_TIMEOUT(f.dash->reconnectPending(), 2000);
            QTRY_COMPARE_WITH_TIMEOUT(f.backend.accepted, round, 3000);
            QCOMPARE(f.backend.hits(QStringLiteral("/api/ping-auth/")), round);
        }
        // Two further delays without a close must not bring a fourth socket.
        QTest::qWait(Durations::get().zorvikReconnect.count() * 2);
        QCOMPARE(f.backend.accepted, 3);
        QCOMPARE(f.dash->socketsOpened(), 3);
    }

    void failedSessionCheckStaysIdle() {
        ZorvikFixture f;
        // Replaces the fixture's 200 before the dashboard opens. The closing hit count of 1 shows
        // that the failed check is not repeated either.
        f.backend.on(QStringLiteral("/api/ping-auth/"), {500, "{}"});
        f.open();
        QTRY_COMPARE_WITH_TIMEOUT(f.backend.hits(QStringLiteral("/api/ping-auth/")), 1, 3000);
        QTest::qWait(Durations::get().zorvikReconnect.count() * 3);
        QCOMPARE(f.backend.accepted, 0);
        QVERIFY(!f.dash->reconnectPending());
        QVERIFY(!f.dash->socketConnected());
        QCOMPARE(f.backend.hits(QStringLiteral("/api/ping-auth/")), 1);
    }

    // A status message with no countries loaded starts one fetch; further
    // messages while it runs start none.
    void statusMessageFetchesCountriesOnce() {
        ZorvikFixture f;
        // The reply is held for 200 ms so the loading state can be observed and the third message
        // arrives during the fetch. Of the four entries two survive: " ES " becomes "es" and the
        // number 34 becomes "34", while the object without a code and the bare string are dropped.
        f.backend.on(QStringLiteral("/api/zorvik/countries/"),
                     {200, R"({"countries":[{"code":" ES "},{"code":34},{"x":1},"de"]})", 200});
        f.open();
        QTRY_VERIFY_WITH_TIMEOUT(
            f.backend.client() && f.backend.client()->state() == QAbstractSocket::ConnectedState, 3000);
        f.backend.client()->sendTextMessage(
            QStringLiteral(R"({"type":"status","payload":{"connected":true}})"));
        f.backend.client()->sendTextMessage(QStringLiteral(R"({"type":"status"})"));
        QTRY_VERIFY_WITH_TIMEOUT(f.dash->loadingCountries(), 2000);
        f.backend.client()->sendTextMessage(QStringLiteral(R"({"type":"status","payload":null})"));
        QTRY_COMPARE_WITH_TIMEOUT(f.dash->countries().size(), 2, 3000);
        QCOMPARE(f.dash->countries()[0].code, QStringLiteral("es"));
        QCOMPARE(f.dash->countries()[1].code, QStringLiteral("34"));
        QCOMPARE(f.backend.hits(QStringLiteral("/api/zorvik/countries/")), 1);
    }

    void parseWarnings_data() {
        // The last two rows separate a parse error from a message that is merely ignored: valid
        // JSON that is no object, and a list payload under another type, log nothing.
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("warns");
        QTest::newRow("payload is a list") << R"({"type":"status","payload":[1]})" << true;
        QTest::newRow("not JSON") << "{oops" << true;
        QTest::newRow("JSON list") << "[1,2]" << false;
        QTest::newRow("other type") << R"({"type":"hello","payload":[1]})" << false;
    }
    void parseWarnings() {
        QFETCH(QString, message);
        QFETCH(bool, warns);
        ZorvikFixture f;
        f.open();
        QTRY_VERIFY_WITH_TIMEOUT(
            f.backend.client() && f.backend.client()->state() == QAbstractSocket::ConnectedState, 3000);
        // The server's end can be connected before the client has handled the handshake reply, so
        // both ends are awaited.
        QTRY_VERIFY_WITH_TIMEOUT(f.dash->socketConnected(), 1000);
        f.backend.client()->sendTextMessage(message);
        // A fixed wait, because the rows without a warning have no event to wait for.
        QTest::qWait(150);
        const QStringList lines = f.logMessages().filter(QStringLiteral("WebSocket message parse error — "));
        QCOMPARE(lines.size(), warns ? 1 : 0);
        if (warns) QVERIFY(lines[0].startsWith(QStringLiteral("[Zorvik] ")));
        QVERIFY(f.dash->socketConnected()); // the socket stays open
        QCOMPARE(f.backend.accepted, 1);
    }

    // Log-out while the back end does not answer ends on the login page once
    // the disconnect request has timed out.
    void logoutWithSilentBackend() {
        ZorvikFixture f;
        // The answer comes after 5 s, the same span the login page is given below, so log-out has
        // to get there without it.
        f.backend.on(QStringLiteral("/api/zorvik/disconnect/"), {200, "{}", 5000});
        f.open();
        QTRY_VERIFY_WITH_TIMEOUT(f.dash->socketConnected(), 3000);
        // Log-out deletes the dashboard; the guarded pointer turns null then, which the last check
        // relies on.
        QPointer<ZorvikDashboard> dash = f.dash;
        dash->logoutButton()->click();
        QVERIFY(!dash->logoutButton()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginPage *>(f.top()), 5000);
        QCOMPARE(f.backend.hits(QStringLiteral("/api/zorvik/disconnect/")), 1);
        QVERIFY(!f.platform.secrets->values.contains(AuthService::kAuthToken));
        // Gives the event loop time to carry out a deferred deletion.
        QTest::qWait(50);
        QVERIFY(!dash); // gone, and its socket with it
    }
};

QTEST_MAIN(ZorvikDashboardTest)
#include "zorvik_dashboard_test.moc"

// The Linux tunnel plug-in against a scripted stand-in for quelta-tunneld on
// a local socket: how answers, refusals, silence and a vanishing helper reach
// the tunnel service.

#include "core/durations.h"
#include "core/errors.h"
#include "platform/linux/tunneld_plugin.h"
#include "platform/platform_factory.h"
#include "support/await.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <grp.h>
#include <unistd.h>

namespace {

// Answers each request line with what `reply` returns (nothing: stays silent).
class FakeHelper : public QObject {
public:
    // Listens as soon as it is built, so a test creates it before the first call of its plug-in.
    explicit FakeHelper(QString path) : m_path(std::move(path)) { start(); }

    // Also brings the helper back after stop(). A socket file left at the path would make listen()
    // fail, so it is removed first. Calling this twice without stop() in between would lose hold
    // of the running server.
    void start() {
        QLocalServer::removeServer(m_path);
        m_server = new QLocalServer(this);
        QVERIFY(m_server->listen(m_path));
        QObject::connect(m_server, &QLocalServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting clients, so the queue is
            // emptied each time.
            while (QLocalSocket *s = m_server->nextPendingConnection()) {
                QObject::connect(s, &QLocalSocket::readyRead, s, [this, s] {
                    // A single read may bring several requests or half of one: complete lines are
                    // handled in turn, and a partial line stays buffered until the rest arrives.
                    while (s->canReadLine()) {
                        const QJsonObject req = QJsonDocument::fromJson(s->readLine()).object();
                        // The request is recorded before it is answered, so count() and last()
                        // also see those that get silence or a refusal.
                        requests.append(req);
                        if (req.value(QLatin1String("method")).toString() == QLatin1String("subscribe"))
                            subscribers.append(s);
                        const QByteArray answer = reply(req);
                        if (!answer.isEmpty()) s->write(answer + '\n');
                    }
                });
            }
        });
    }
    // Cuts off each client, not just subscribers: accepted sockets are children of the server and
    // are destroyed with it. The requests stay, so counts run on across a restart. A second stop()
    // does nothing.
    void stop() {
        for (QLocalSocket *s : std::as_const(subscribers))
            if (s) s->abort();
        subscribers.clear();
        delete m_server;
        m_server = nullptr;
    }
    // Sends the status alone, without "blocking" or "pausedMs"; pushLine() is for events that
    // carry more. Either one reaches nobody until a subscribe request has come in, so tests wait
    // for that first.
    void push(const QString &status) {
        for (QLocalSocket *s : std::as_const(subscribers))
            if (s)
                s->write(QStringLiteral("{\"event\":\"status\",\"status\":\"%1\"}\n").arg(status).toUtf8());
    }
    void pushLine(const QByteArray &line) {
        for (QLocalSocket *s : std::as_const(subscribers))
            if (s) s->write(line + '\n');
    }
    int count(const QString &method) const {
        int n = 0;
        for (const QJsonObject &r : requests)
            n += r.value(QLatin1String("method")).toString() == method ? 1 : 0;
        return n;
    }
    // Searches from the newest request back. When there is none, the empty object makes later
    // lookups yield empty values, so a comparison with a real value fails instead of crashing.
    QJsonObject last(const QString &method) const {
        for (auto it = requests.crbegin(); it != requests.crend(); ++it)
            if (it->value(QLatin1String("method")).toString() == method) return *it;
        return {};
    }

    // Echoes the request's id so that the answer can be matched to its call. The result is pasted
    // in as it is and must be valid JSON: for id 7 and the default, the line is
    // {"id":7,"ok":true,"result":{}}.
    static QByteArray ok(const QJsonObject &req, const QByteArray &result = "{}") {
        return "{\"id\":" + QByteArray::number(req.value(QLatin1String("id")).toInt()) +
               ",\"ok\":true,\"result\":" + result + "}";
    }

    // A test may replace this at any time, and the next request uses the new function. The answer
    // to subscribe carries a status because the plug-in reports it as its first status event.
    std::function<QByteArray(const QJsonObject &)> reply = [](const QJsonObject &req) {
        if (req.value(QLatin1String("method")).toString() == QLatin1String("subscribe"))
            return ok(req, "{\"status\":\"disconnected\"}");
        return ok(req);
    };
    QList<QJsonObject> requests;
    // A socket that has been deleted turns into a null entry here, hence the checks before each
    // use.
    QList<QPointer<QLocalSocket>> subscribers;

private:
    QString m_path;
    QLocalServer *m_server = nullptr;
};

} // namespace

class TunnelPluginTest : public QObject {
    Q_OBJECT
private slots:
    // The same socket path serves each test in turn. That works because FakeHelper clears the path
    // before it listens.
    void init() {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("helper.sock"));
    }

    void noHelperFailsAtOnce() {
        // Nothing ever listens at this path. The error has to come from the failed connection,
        // with the system's own reason in its text, and not from a long wait.
        TunneldPlugin plugin(m_dir.filePath(QStringLiteral("missing.sock")));
        try {
            test::await(plugin.connect(QStringLiteral("[Interface]")), 3000);
            QFAIL("connect succeeded without a helper");
        } catch (const PluginException &e) {
            QCOMPARE(e.code(), QStringLiteral("unavailable"));
            QVERIFY2(e.message().contains(QStringLiteral("No such file or directory")),
                     qPrintable(e.message()));
        }
    }

    void silentHelperTimesOut() {
        // The plug-in's own time-out has to come within the 5000 ms that await allows, hence the
        // scaled durations.
        ScopedDurations fast(Durations::scaled(50));
        FakeHelper helper(m_path);
        helper.reply = [](const QJsonObject &) { return QByteArray(); };
        TunneldPlugin plugin(m_path);
        try {
            test::await(plugin.status(), 5000);
            QFAIL("status answered by a silent helper");
        } catch (const PluginException &e) {
            QCOMPARE(e.code(), QStringLiteral("timeout"));
            QVERIFY(e.message().contains(QStringLiteral("timeout")));
        }
    }

    void helperThatHangsUpFailsTheCall() {
        FakeHelper helper(m_path);
        helper.reply = [](const QJsonObject &) { return QByteArray(); };
        TunneldPlugin plugin(m_path);
        // The call is already waiting when the helper goes, since the reply above is silent. The
        // durations are left unscaled here, so the hang-up should end the call before any time-out
        // does, and the code is "unavailable" rather than "timeout".
        QTimer::singleShot(100, &helper, [&helper] { helper.stop(); });
        try {
            test::await(plugin.status(), 5000);
            QFAIL("status answered by a helper that hung up");
        } catch (const PluginException &e) {
            QCOMPARE(e.code(), QStringLiteral("unavailable"));
        }
    }

    void refusalCarriesCodeMessageAndDetails() {
        FakeHelper helper(m_path);
        helper.reply = [](const QJsonObject &req) {
            if (req.value(QLatin1String("method")).toString() != QLatin1String("connect"))
                return FakeHelper::ok(req);
            return QByteArray("{\"id\":") + QByteArray::number(req.value(QLatin1String("id")).toInt()) +
                   ",\"ok\":false,\"error\":{\"code\":\"invalid_config\",\"message\":\"PostUp is not "
                   "allowed\","
                   "\"details\":{\"line\":6,\"key\":\"PostUp\"}}}";
        };
        TunneldPlugin plugin(m_path);
        const QString text = QStringLiteral("[Interface]\nPostUp = id\n");
        try {
            test::await(plugin.connect(text));
            QFAIL("refused configuration accepted");
        } catch (const PluginException &e) {
            QCOMPARE(e.code(), QStringLiteral("invalid_config"));
            QCOMPARE(e.pluginMessage().value_or(QString()), QStringLiteral("PostUp is not allowed"));
            QCOMPARE(e.details().toMap().value(QStringLiteral("key")).toString(), QStringLiteral("PostUp"));
            QCOMPARE(e.details().toMap().value(QStringLiteral("line")).toInt(), 6);
        }
        // The text travels untouched; validation is the helper's.
        QCOMPARE(helper.last(QStringLiteral("connect"))
                     .value(QLatin1String("params"))
                     .toObject()
                     .value(QLatin1String("config"))
                     .toString(),
                 text);
    }

    // The back end is declared with the API's TCP port (the helper lets only
    // that through a block); without a port no address is declared at all.
    void connectDeclaresTheBackEndWithItsPort_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<QJsonArray>("backend");
        QTest::newRow("API port") << 8443
                                  << QJsonArray{QStringLiteral("192.0.2.90"), QStringLiteral("2001:db8::9")};
        QTest::newRow("no port") << 0 << QJsonArray{};
    }
    void connectDeclaresTheBackEndWithItsPort() {
        QFETCH(int, port);
        QFETCH(QJsonArray, backend);
        FakeHelper helper(m_path);
        helper.reply = [](const QJsonObject &req) { return FakeHelper::ok(req); };
        TunneldPlugin::Declared declared;
        // The listed address comes first and the host, itself an address, is added after it, which
        // gives the two entries of the first row in that order.
        declared.backend = {QStringLiteral("192.0.2.90")};
        declared.backendHost = QStringLiteral("2001:db8::9");
        declared.backendPort = port;
        TunneldPlugin plugin(m_path, declared);
        test::await(plugin.connect(QStringLiteral("[Interface]")));
        const QJsonObject params =
            helper.last(QStringLiteral("connect")).value(QLatin1String("params")).toObject();
        QCOMPARE(params.value(QLatin1String("backend")).toArray(), backend);
        // A missing "backend" and an empty one read the same in the line above, but the port's key
        // must be absent altogether when the port is 0.
        QCOMPARE(params.contains(QLatin1String("backendPort")), port > 0);
        if (port > 0) QCOMPARE(params.value(QLatin1String("backendPort")).toInt(), port);
    }

    // The plug-in the client really uses declares its API's host and port,
    // the scheme's default when the URL names none.
    void theBackEndComesFromTheApiUrl_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        // No port in the URL: https gives 443 and http gives 80. The IPv6 row also shows that the
        // brackets around the host are dropped.
        QTest::newRow("https") << "https://192.0.2.90/api/"
                               << "192.0.2.90" << 443;
        QTest::newRow("http") << "http://192.0.2.90"
                              << "192.0.2.90" << 80;
        QTest::newRow("own port") << "http://192.0.2.10:8000"
                                  << "192.0.2.10" << 8000;
        QTest::newRow("IPv6") << "https://[2001:db8::9]:8443/"
                              << "2001:db8::9" << 8443;
    }
    void theBackEndComesFromTheApiUrl() {
        QFETCH(QString, url);
        QFETCH(QString, address);
        QFETCH(int, port);
        FakeHelper helper(m_path);
        helper.reply = [](const QJsonObject &req) { return FakeHelper::ok(req); };
        // The socket has to be set along with the URL, or the plug-in made from these settings
        // would look for the helper at the default path. The hosts are all literal addresses, so
        // no row depends on a name lookup.
        AppSettings settings;
        settings.apiBaseUrl = url;
        settings.tunnelSocket = m_path;
        const auto plugin = platform_factory::makeTunnelPlugin(settings);
        test::await(plugin->connect(QStringLiteral("[Interface]")));
        const QJsonObject params =
            helper.last(QStringLiteral("connect")).value(QLatin1String("params")).toObject();
        QCOMPARE(params.value(QLatin1String("backend")).toArray(), QJsonArray{address});
        QCOMPARE(params.value(QLatin1String("backendPort")).toInt(), port);
    }

    // A user the helper does not serve learns so in words the screens map to
    // "how to get access", with the group that may use the helper.
    void refusedUserIsToldItMayNotUseTheHelper() {
        FakeHelper helper(m_path);
        // The id is null, so this refusal names no request; the waiting connect must fail with it
        // all the same.
        helper.reply = [](const QJsonObject &) {
            return QByteArray("{\"id\":null,\"ok\":false,\"error\":{\"code\":\"forbidden\","
                              "\"message\":\"not authorised to use the tunnel helper\"}}");
        };
        // The group in the message is that of the socket file, and giving the file a known group
        // takes root and a system that has "nogroup". Elsewhere grouped is false and just the
        // other texts are checked. The helper must already be listening, as the file does not
        // exist before that.
        const bool root = ::geteuid() == 0;
        const group *gr = ::getgrnam("nogroup");
        const bool grouped = root && gr && ::chown(QFile::encodeName(m_path).constData(), 0, gr->gr_gid) == 0;
        TunneldPlugin plugin(m_path);
        try {
            test::await(plugin.connect(QStringLiteral("[Interface]")));
            QFAIL("a refused user could connect");
        } catch (const PluginException &e) {
            QCOMPARE(e.code(), QStringLiteral("forbidden"));
            QVERIFY2(e.message().contains(QStringLiteral("VPN permission denied")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(m_path), qPrintable(e.message()));
            if (grouped)
                QVERIFY2(e.message().contains(QStringLiteral("group nogroup")), qPrintable(e.message()));
        }
    }

    void namedCallsAndStatus() {
        FakeHelper helper(m_path);
        helper.reply = [](const QJsonObject &req) {
            const QString m = req.value(QLatin1String("method")).toString();
            // The byte count is above 4294967295, so a value squeezed into 32 bits on the way
            // would not compare equal below.
            if (m == QLatin1String("getTunnelStats"))
                return FakeHelper::ok(req, "{\"rxBytes\":5000000000,\"txBytes\":42}");
            if (m == QLatin1String("status"))
                return FakeHelper::ok(req, "{\"status\":\"connecting\",\"blocking\":false}");
            return FakeHelper::ok(req);
        };
        TunneldPlugin plugin(m_path);
        test::await(plugin.initialize());
        QVariantMap setup;
        setup.insert(QStringLiteral("win32ServiceName"), QStringLiteral("QueltaVeldra"));
        // The arguments of a named call become the request's params under the same keys.
        test::await(plugin.invoke(QStringLiteral("setupTunnel"), setup));
        QCOMPARE(helper.last(QStringLiteral("setupTunnel"))
                     .value(QLatin1String("params"))
                     .toObject()
                     .value(QLatin1String("win32ServiceName"))
                     .toString(),
                 QStringLiteral("QueltaVeldra"));
        QVariantMap args;
        args.insert(QStringLiteral("tunnelName"), QStringLiteral("veldra"));
        const QVariantMap stats = test::await(plugin.invoke(QStringLiteral("getTunnelStats"), args)).toMap();
        QCOMPARE(stats.value(QStringLiteral("rxBytes")).toLongLong(), 5000000000LL);
        QCOMPARE(stats.value(QStringLiteral("txBytes")).toLongLong(), 42LL);
        QCOMPARE(test::await(plugin.status()), QStringLiteral("connecting"));
        try {
            test::await(plugin.invoke(QStringLiteral("reboot"), {}));
            QFAIL("unknown call accepted");
        } catch (const PluginException &e) {
            QCOMPARE(e.code(), QStringLiteral("unknown_method"));
        }
    }

    // "probeDirect": the URL, the address to send it to (an address host
    // needs no lookup) and the bound reach the helper; its status comes back,
    // and its refusals (an older helper without the request included) arrive
    // with their codes, which the watchdog tells apart.
    void directProbe_data() {
        // Each text closes the object that the reply opens: for id 3 the first row becomes
        // {"id":3,"ok":true,"result":{"status":204}}.
        QTest::addColumn<QByteArray>("answer"); // the helper's line after "{\"id\":N,"
        QTest::addColumn<int>("status");        // expected; 0 = fails
        QTest::addColumn<QString>("code");
        QTest::newRow("answered") << QByteArray("\"ok\":true,\"result\":{\"status\":204}}") << 204 << "";
        QTest::newRow("nothing answered")
            << QByteArray("\"ok\":false,\"error\":{\"code\":\"probe_failed\",\"message\":\"timeout\"}}") << 0
            << "probe_failed";
        QTest::newRow("helper without the request")
            << QByteArray("\"ok\":false,\"error\":{\"code\":\"unknown_method\",\"message\":\"unknown "
                          "method\"}}")
            << 0 << "unknown_method";
    }
    void directProbe() {
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(QString, code);
        FakeHelper helper(m_path);
        helper.reply = [answer](const QJsonObject &req) {
            if (req.value(QLatin1String("method")).toString() != QLatin1String("probeDirect"))
                return FakeHelper::ok(req);
            return "{\"id\":" + QByteArray::number(req.value(QLatin1String("id")).toInt()) + ',' + answer;
        };
        TunneldPlugin plugin(m_path);
        const QString url = QStringLiteral("http://192.0.2.90:8080/api/ping/");
        // Both ways out are checked: an answered row that throws fails on its empty code, and a
        // refused row that returns a status such as 204 fails against 0.
        try {
            const int got = test::await(plugin.probeDirect(url, std::chrono::milliseconds(1500)));
            QCOMPARE(got, status);
        } catch (const PluginException &e) {
            QCOMPARE(e.code(), code);
        }
        const QJsonObject params =
            helper.last(QStringLiteral("probeDirect")).value(QLatin1String("params")).toObject();
        QCOMPARE(params.value(QLatin1String("url")).toString(), url);
        // The address is the URL's host without the port, which stays in the URL; the bound is
        // sent in milliseconds.
        QCOMPARE(params.value(QLatin1String("address")).toString(), QStringLiteral("192.0.2.90"));
        QCOMPARE(params.value(QLatin1String("timeoutMs")).toInt(), 1500);
    }

    // Events reach the service; a helper that goes away is "unknown" until
    // it is back, and then the plug-in subscribes again by itself.
    void statusEventsFollowTheHelper() {
        ScopedDurations fast(Durations::scaled(20));
        FakeHelper helper(m_path);
        TunneldPlugin plugin(m_path);
        // Declared before sub, so it is still there when sub is destroyed at the end.
        QStringList seen;
        auto sub = plugin.statusEvents().listen([&seen](const QString &s) { seen.append(s); });
        test::await(plugin.initialize());
        // This first event comes from the answer to subscribe. Waiting for it also makes sure that
        // the pushes below have a subscriber to go to.
        QTRY_COMPARE(seen, QStringList{QStringLiteral("disconnected")});
        helper.push(QStringLiteral("connecting"));
        helper.push(QStringLiteral("connected"));
        QTRY_COMPARE(seen.size(), 3);
        QCOMPARE(seen.at(2), QStringLiteral("connected"));

        helper.stop();
        QTRY_COMPARE(seen.size(), 4);
        QCOMPARE(seen.at(3), QStringLiteral("unknown"));

        // Replaced while the helper is down, so the new subscribe request is answered with
        // "connected". The fifth event then arrives without any call from the test.
        helper.reply = [](const QJsonObject &req) {
            return FakeHelper::ok(req, "{\"status\":\"connected\"}");
        };
        helper.start();
        QTRY_COMPARE(seen.size(), 5);
        QCOMPARE(seen.at(4), QStringLiteral("connected"));
    }

    // A pause of the block for a sign-in page rides on the status events
    // ("pausedMs": what is left); a helper from before pauses existed sends
    // none, which reads as no pause. The pause itself is a named call.
    void pauseFollowsTheHelper() {
        ScopedDurations fast(Durations::scaled(20));
        FakeHelper helper(m_path);
        helper.reply = [](const QJsonObject &req) {
            const QString m = req.value(QLatin1String("method")).toString();
            if (m == QLatin1String("subscribe"))
                return FakeHelper::ok(req, "{\"status\":\"disconnected\",\"blocking\":true}");
            if (m == QLatin1String("pauseBlock")) return FakeHelper::ok(req, "{\"pausedMs\":300000}");
            return FakeHelper::ok(req);
        };
        TunneldPlugin plugin(m_path);
        test::await(plugin.initialize());
        // The pushed lines below would be lost if they were sent before the subscription.
        QTRY_COMPARE(helper.subscribers.size(), 1);
        QCOMPARE(plugin.pausedUntil().value(), 0);

        QVariantMap args;
        args.insert(QStringLiteral("ms"), 300000);
        // Taken before the call, so it is a sure lower bound: the helper answers with the time
        // left, and the plug-in turns that into a point in time at least 300000 ms after this one.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        test::await(plugin.invoke(QStringLiteral("pauseBlock"), args));
        QCOMPARE(helper.count(QStringLiteral("pauseBlock")), 1);
        QVERIFY(plugin.pausedUntil().value() >= before + 300000);

        helper.pushLine(R"({"event":"status","status":"disconnected","blocking":true,"pausedMs":5000})");
        // The event shortens the pause from about 300000 ms to 5000 ms. The clock read here is no
        // earlier than the one used when the event came in, so the bound holds however late the
        // check runs. Zero would meet it too, hence the next line.
        QTRY_VERIFY(plugin.pausedUntil().value() <= QDateTime::currentMSecsSinceEpoch() + 5000);
        QVERIFY(plugin.pausedUntil().value() > 0);
        helper.pushLine(R"({"event":"status","status":"disconnected","blocking":true})");
        QTRY_COMPARE(plugin.pausedUntil().value(), 0);
    }

    // The kill switch without a tunnel reads "disconnected" like a clean
    // disconnect; "blocking" tells them apart. It comes from status answers,
    // from events that carry it, and, for a "disconnected" event without it,
    // from a status request the plug-in makes itself. A tunnel on its way,
    // up or going ends it, and so does the plug-in's own disconnect.
    void blockingFollowsTheHelper() {
        ScopedDurations fast(Durations::scaled(20));
        FakeHelper helper(m_path);
        // The reply reads this by reference at each status request, so the test can change the
        // helper's mind without replacing the function.
        bool helperBlocks = true;
        helper.reply = [&helperBlocks](const QJsonObject &req) {
            const QString m = req.value(QLatin1String("method")).toString();
            if (m == QLatin1String("subscribe")) return FakeHelper::ok(req, "{\"status\":\"connected\"}");
            if (m == QLatin1String("status"))
                return FakeHelper::ok(req, helperBlocks ? "{\"status\":\"disconnected\",\"blocking\":true}"
                                                        : "{\"status\":\"disconnected\",\"blocking\":false}");
            return FakeHelper::ok(req);
        };
        TunneldPlugin plugin(m_path);
        QList<bool> changes;
        auto sub = plugin.blocking().listen([&changes](const bool &on) { changes.append(on); });
        test::await(plugin.initialize());
        QTRY_COMPARE(helper.subscribers.size(), 1);
        QVERIFY(!plugin.blocking().value());

        // A connect failed: the event alone says "disconnected"; the status
        // request it sets off finds the block.
        helper.push(QStringLiteral("disconnected"));
        QTRY_VERIFY(plugin.blocking().value());
        // Exactly one request, set off by the bare event; the same count further down proves that
        // an event carrying "blocking" sets off none.
        QCOMPARE(helper.count(QStringLiteral("status")), 1);

        // A new connect: the block is no longer what the user faces.
        helper.push(QStringLiteral("connecting"));
        QTRY_VERIFY(!plugin.blocking().value());

        // An event that says it itself needs no request.
        helper.pushLine(R"({"event":"status","status":"disconnected","blocking":true})");
        QTRY_VERIFY(plugin.blocking().value());
        QCOMPARE(helper.count(QStringLiteral("status")), 1);

        // The explicit disconnect lifts it.
        test::await(plugin.disconnect());
        // Checked without waiting: the block must already be lifted when disconnect() returns.
        QVERIFY(!plugin.blocking().value());

        // A status answer is read as well (a helper restarted with a block).
        QCOMPARE(test::await(plugin.status()), QStringLiteral("disconnected"));
        QVERIFY(plugin.blocking().value());
        helperBlocks = false;
        // Another bare event, so the plug-in asks again and now hears that nothing is blocked.
        helper.push(QStringLiteral("disconnected"));
        QTRY_VERIFY(!plugin.blocking().value());
        // In order: on by the request after the first event, off by "connecting", on by the event
        // that says so, off by disconnect(), on by the status answer, off by the last request. The
        // initial false is not reported, nor is any value repeated.
        QCOMPARE(changes, (QList<bool>{true, false, true, false, true, false}));

        // A helper that goes away leaves the last word standing.
        helperBlocks = true;
        test::await(plugin.status());
        helper.stop();
        // The value is already true, so a QTRY check would pass at once; the fixed wait gives the
        // hang-up time to have an effect, if it had one.
        test::spin(100);
        QVERIFY(plugin.blocking().value());
    }

    void queryCommandUsesTheSocketSetting() {
        // No settings are made here, so this is the default socket path. The program is compared
        // by its ending because a directory may stand before the name.
        QCOMPARE(TunneldPlugin::queryArguments(),
                 (QStringList{QStringLiteral("--socket"), QStringLiteral("/run/quelta-tunneld.sock")}));
        QVERIFY(TunneldPlugin::queryProgram().endsWith(QStringLiteral("quelta-tunnel-query")));
    }

private:
    // Made once for all the tests, and removed with whatever socket files are left when the test
    // object goes.
    QTemporaryDir m_dir;
    QString m_path;
};

QTEST_GUILESS_MAIN(TunnelPluginTest)
#include "tunnel_plugin_test.moc"

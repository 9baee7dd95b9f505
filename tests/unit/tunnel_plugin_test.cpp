// The Linux tunnel plug-in against a scripted stand-in for quelta-tunneld on
// a local socket: how answers, refusals, silence and a vanishing helper reach
// the tunnel service.

#include "core/durations.h"
#include "core/errors.h"
#include "platform/linux/tunneld_plugin.h"
#include "support/await.h"

#include <QFile>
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
    // Listens from construction on, so a plug-in made after the helper finds the socket in place.
    explicit FakeHelper(QString path) : m_path(std::move(path)) { start(); }

    // Also called after stop() to play a restarted helper. Removing a leftover socket file first
    // matters because listen() fails on a path that already exists.
    void start() {
        QLocalServer::removeServer(m_path);
        m_server = new QLocalServer(this);
        QVERIFY(m_server->listen(m_path));
        QObject::connect(m_server, &QLocalServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting clients, so the queue is
            // emptied each time.
            while (QLocalSocket *s = m_server->nextPendingConnection()) {
                QObject::connect(s, &QLocalSocket::readyRead, s, [this, s] {
                    // One readyRead may bring several requests or only part of one. Whole lines
                    // are handled in turn, and an unfinished one stays buffered until its newline
                    // arrives.
                    while (s->canReadLine()) {
                        const QJsonObject req = QJsonDocument::fromJson(s->readLine()).object();
                        // Recorded before the reply is worked out, so requests that stay
                        // unanswered are counted as well.
                        requests.append(req);
                        if (req.value(QLatin1String("method")).toString() == QLatin1String("subscribe"))
                            subscribers.append(s);
                        // `reply` is looked up for each request, so a test can swap it while
                        // clients are connected.
                        const QByteArray answer = reply(req);
                        if (!answer.isEmpty()) s->write(answer + '\n');
                    }
                });
            }
        });
    }
    // Hangs up on everybody. Subscribers are aborted by hand; the remaining connections are
    // children of the server and go when it is deleted, which is how a client that only sent a
    // status request loses its connection. Clearing the list keeps later pushes to those who
    // subscribe after a restart.
    void stop() {
        for (QLocalSocket *s : std::as_const(subscribers))
            if (s) s->abort();
        subscribers.clear();
        delete m_server;
        m_server = nullptr;
    }
    // The event carries the status alone: push("connected") sends
    // {"event":"status","status":"connected"}. Events with further fields, such as "blocking", go
    // through pushLine().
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
    // Searches from the newest request back. With no match it returns an empty object, so the
    // lookups chained onto it yield empty values and the comparison fails instead of crashing.
    QJsonObject last(const QString &method) const {
        for (auto it = requests.crbegin(); it != requests.crend(); ++it)
            if (it->value(QLatin1String("method")).toString() == method) return *it;
        return {};
    }

    // Echoes the request's id so that the answer can be matched to its call: id 7 with the default
    // result gives {"id":7,"ok":true,"result":{}}. The newline that ends the message is added
    // where the answer is written.
    static QByteArray ok(const QJsonObject &req, const QByteArray &result = "{}") {
        return "{\"id\":" + QByteArray::number(req.value(QLatin1String("id")).toInt()) +
               ",\"ok\":true,\"result\":" + result + "}";
    }

    // The default helper agrees to everything and reports "disconnected" to a new subscriber;
    // tests replace it to script something else.
    std::function<QByteArray(const QJsonObject &)> reply = [](const QJsonObject &req) {
        if (req.value(QLatin1String("method")).toString() == QLatin1String("subscribe"))
            return ok(req, "{\"status\":\"disconnected\"}");
        return ok(req);
    };
    QList<QJsonObject> requests;
    // QPointer turns null when a socket is destroyed, hence the checks in the loops over this
    // list.
    QList<QPointer<QLocalSocket>> subscribers;

private:
    QString m_path;
    QLocalServer *m_server = nullptr;
};

} // namespace

// The fake helper and the plug-in share one thread, so either side advances only while events are
// processed, as in test::await, test::spin and the QTRY macros. In the failure tests, QFAIL after
// the await is reached only if no exception was thrown.
class TunnelPluginTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test. The tests share one directory and one socket path; each FakeHelper
    // clears what the previous one may have left there.
    void init() {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("helper.sock"));
    }

    void noHelperFailsAtOnce() {
        TunneldPlugin plugin(m_dir.filePath(QStringLiteral("missing.sock")));
        try {
            test::await(plugin.connect(QStringLiteral("[Interface]")), 3000);
            QFAIL("connect succeeded without a helper");
        } catch (const PluginException &e) {
            // "unavailable" rather than "timeout" shows that the failed connection itself ended
            // the call. The system's own error text must survive into the message checked next.
            QCOMPARE(e.code(), QStringLiteral("unavailable"));
            QVERIFY2(e.message().contains(QStringLiteral("No such file or directory")),
                     qPrintable(e.message()));
        }
    }

    void silentHelperTimesOut() {
        // Durations are scaled so that the plug-in's own timeout ends the call well within the
        // 5000 ms allowed to await.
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
        // Without an answer the status call is still pending when the helper hangs up.
        helper.reply = [](const QJsonObject &) { return QByteArray(); };
        TunneldPlugin plugin(m_path);
        // Fires while await is processing events, after the request has had time to go out. With
        // `helper` as context, the timer does nothing if the helper is already gone.
        QTimer::singleShot(100, &helper, [&helper] { helper.stop(); });
        try {
            test::await(plugin.status(), 5000);
            QFAIL("status answered by a helper that hung up");
        } catch (const PluginException &e) {
            // A lost connection is told apart from silence, which gives "timeout" in the test
            // above.
            QCOMPARE(e.code(), QStringLiteral("unavailable"));
        }
    }

    void refusalCarriesCodeMessageAndDetails() {
        FakeHelper helper(m_path);
        helper.reply = [](const QJsonObject &req) {
            // Only "connect" is refused, so another request the plug-in might make on the way
            // cannot be what fails.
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
            // pluginMessage() is the helper's wording exactly, whereas message() is only searched
            // for parts of its text in the other tests.
            QCOMPARE(e.pluginMessage().value_or(QString()), QStringLiteral("PostUp is not allowed"));
            QCOMPARE(e.details().toMap().value(QStringLiteral("key")).toString(), QStringLiteral("PostUp"));
            // The 6 comes from the scripted answer, although the text sent has just two lines:
            // details are passed on as received, not worked out from the configuration.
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

    // A user the helper does not serve learns so in words the screens map to
    // "how to get access", with the group that may use the helper.
    void refusedUserIsToldItMayNotUseTheHelper() {
        FakeHelper helper(m_path);
        helper.reply = [](const QJsonObject &) {
            // The id is null, so this refusal matches no request by number; the pending connect
            // must fail with it all the same.
            return QByteArray("{\"id\":null,\"ok\":false,\"error\":{\"code\":\"forbidden\","
                              "\"message\":\"not authorised to use the tunnel helper\"}}");
        };
        // Giving the socket file to another group takes root, and "nogroup" does not exist on
        // every distribution. `grouped` is true only if the change really took place, and the
        // group name is expected in the message only then.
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
            // The message has to name the socket, so the reader learns which file's permissions
            // are in question.
            QVERIFY2(e.message().contains(m_path), qPrintable(e.message()));
            if (grouped)
                QVERIFY2(e.message().contains(QStringLiteral("group nogroup")), qPrintable(e.message()));
        }
    }

    void namedCallsAndStatus() {
        FakeHelper helper(m_path);
        helper.reply = [](const QJsonObject &req) {
            const QString m = req.value(QLatin1String("method")).toString();
            // 5000000000 is above 4294967295, the largest unsigned 32-bit value, so a counter
            // narrowed to 32 bits anywhere on the way would fail the comparison below.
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
        test::await(plugin.invoke(QStringLiteral("setupTunnel"), setup));
        // The name given to invoke() becomes the request's method and the map becomes its params.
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
            // The scripted helper answers ok to any method it does not know, so the refusal can
            // only come from the plug-in itself.
            test::await(plugin.invoke(QStringLiteral("reboot"), {}));
            QFAIL("unknown call accepted");
        } catch (const PluginException &e) {
            QCOMPARE(e.code(), QStringLiteral("unknown_method"));
        }
    }

    // Events reach the service; a helper that goes away is "unknown" until
    // it is back, and then the plug-in subscribes again by itself.
    void statusEventsFollowTheHelper() {
        ScopedDurations fast(Durations::scaled(20));
        FakeHelper helper(m_path);
        TunneldPlugin plugin(m_path);
        QStringList seen;
        // Listening starts before initialize() so that the very first status is not missed.
        auto sub = plugin.statusEvents().listen([&seen](const QString &s) { seen.append(s); });
        test::await(plugin.initialize());
        // Nothing has been pushed yet: this entry comes from the answer to the subscribe request.
        QTRY_COMPARE(seen, QStringList{QStringLiteral("disconnected")});
        helper.push(QStringLiteral("connecting"));
        helper.push(QStringLiteral("connected"));
        QTRY_COMPARE(seen.size(), 3);
        QCOMPARE(seen.at(2), QStringLiteral("connected"));

        helper.stop();
        // The loss adds a single entry, "unknown", after the three already seen.
        QTRY_COMPARE(seen.size(), 4);
        QCOMPARE(seen.at(3), QStringLiteral("unknown"));

        // Set before the helper starts again. No event is pushed after the restart, so the fifth
        // entry can come only from the answer to a new subscribe request.
        helper.reply = [](const QJsonObject &req) {
            return FakeHelper::ok(req, "{\"status\":\"connected\"}");
        };
        helper.start();
        QTRY_COMPARE(seen.size(), 5);
        QCOMPARE(seen.at(4), QStringLiteral("connected"));
    }

    // The kill switch without a tunnel reads "disconnected" like a clean
    // disconnect; "blocking" tells them apart. It comes from status answers,
    // from events that carry it, and, for a "disconnected" event without it,
    // from a status request the plug-in makes itself. A tunnel on its way,
    // up or going ends it, and so does the plug-in's own disconnect.
    void blockingFollowsTheHelper() {
        ScopedDurations fast(Durations::scaled(20));
        FakeHelper helper(m_path);
        // Captured by reference, so changing it later changes the next status answer.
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
        // A push reaches only sockets already on the subscriber list; sent earlier, the event
        // below would be lost.
        QTRY_COMPARE(helper.subscribers.size(), 1);
        QVERIFY(!plugin.blocking().value());

        // A connect failed: the event alone says "disconnected"; the status
        // request it sets off finds the block.
        helper.push(QStringLiteral("disconnected"));
        QTRY_VERIFY(plugin.blocking().value());
        // Exactly one request so far, so subscribing did not cause one of its own.
        QCOMPARE(helper.count(QStringLiteral("status")), 1);

        // A new connect: the block is no longer what the user faces.
        helper.push(QStringLiteral("connecting"));
        QTRY_VERIFY(!plugin.blocking().value());

        // An event that says it itself needs no request.
        helper.pushLine(R"({"event":"status","status":"disconnected","blocking":true})");
        QTRY_VERIFY(plugin.blocking().value());
        // The count is still 1: the field in the event was enough.
        QCOMPARE(helper.count(QStringLiteral("status")), 1);

        // The explicit disconnect lifts it.
        test::await(plugin.disconnect());
        // The helper would still answer "blocking":true here, so the plug-in must clear the value
        // by itself, and must have done so by the time the call completes.
        QVERIFY(!plugin.blocking().value());

        // A status answer is read as well (a helper restarted with a block).
        QCOMPARE(test::await(plugin.status()), QStringLiteral("disconnected"));
        QVERIFY(plugin.blocking().value());
        helperBlocks = false;
        // The event lacks the field, so the plug-in asks again and now gets false.
        helper.push(QStringLiteral("disconnected"));
        QTRY_VERIFY(!plugin.blocking().value());
        // In order: failed connect true, connecting false, event with the field true, own
        // disconnect false, status answer true, second bare event false. The initial false is not
        // among them.
        QCOMPARE(changes, (QList<bool>{true, false, true, false, true, false}));

        // A helper that goes away leaves the last word standing.
        helperBlocks = true;
        // Brings the value back to true, so that a reset on losing the helper would show.
        test::await(plugin.status());
        helper.stop();
        // The value is expected not to change, so there is no condition to wait for; the loop just
        // runs long enough for the hang-up to be noticed.
        test::spin(100);
        QVERIFY(plugin.blocking().value());
    }

    void queryCommandUsesTheSocketSetting() {
        // Both functions are static, so no plug-in or helper is needed. The socket path is checked
        // in full, the program only by its ending, which leaves its directory open.
        QCOMPARE(TunneldPlugin::queryArguments(),
                 (QStringList{QStringLiteral("--socket"), QStringLiteral("/run/quelta-tunneld.sock")}));
        QVERIFY(TunneldPlugin::queryProgram().endsWith(QStringLiteral("quelta-tunnel-query")));
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

QTEST_GUILESS_MAIN(TunnelPluginTest)
#include "tunnel_plugin_test.moc"

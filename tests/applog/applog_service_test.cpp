// The in-app log: bounded buffer, exact one-line form, queued broadcast, and
// the diagnostics upload through the authenticated-request wrapper.
#include "core/preferences_store.h"
#include "support/app_log_service.h"
#include "support/await.h"
#include "support/device_id_service.h"
#include "support/fakes.h"
#include "support/silent_server.h"
#include "support/stub_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using Reply = StubServer::Reply;

Q_DECLARE_METATYPE(LogLevel)

namespace {
QStringList messages(const QList<LogEntry> &entries) {
    QStringList out;
    for (const auto &e : entries)
        out.append(e.message);
    return out;
}

// Member names of a JSON object text, in the order they appear.
QStringList memberOrder(const QByteArray &body) {
    QStringList names;
    const QJsonObject obj = QJsonDocument::fromJson(body).object();
    QList<QPair<qsizetype, QString>> found;
    for (const QString &k : obj.keys())
        found.append({body.indexOf("\"" + k.toUtf8() + "\":"), k});
    std::sort(found.begin(), found.end());
    for (const auto &f : found)
        names.append(f.second);
    return names;
}
} // namespace

class AppLogServiceTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        tp = std::make_unique<TestPlatform>();
        server = std::make_unique<StubServer>();
        tp->settings->apiBaseUrl = server->baseUrl();
        AppLogService::resetForTests();
        test::spin(1); // deliveries of earlier cases
    }
    void cleanup() {
        AppLogService::resetForTests();
        server.reset();
        tp.reset();
    }

    void theBufferKeeps300() {
        for (int i = 0; i <= 300; ++i)
            AppLogService::i("T", QString::number(i));
        const auto buf = AppLogService::getBuffer();
        QCOMPARE(buf.size(), 300);
        QCOMPARE(buf.first().message, QStringLiteral("1"));
        QCOMPARE(buf.last().message, QStringLiteral("300"));
    }

    void levelsAndErrors() {
        AppLogService::i("A", "info");
        AppLogService::w("B", "warn");
        AppLogService::e("X", "failed", std::optional<QString>("SocketException: Connection refused"));
        AppLogService::e("X", "failed");
        AppLogService::e("X", "thrown", std::make_exception_ptr(AppException("boom")));
        AppLogService::d("D", "debug"); // dropped
        const auto buf = AppLogService::getBuffer();
        QCOMPARE(messages(buf), (QStringList{"info", "warn", "failed — SocketException: Connection refused",
                                             "failed", "thrown — boom"}));
        QCOMPARE(buf[1].level, LogLevel::warn);
        QCOMPARE(buf[2].level, LogLevel::error);
        QCOMPARE(buf[1].tag, QStringLiteral("B"));
    }

    void formatted_data() {
        QTest::addColumn<LogLevel>("level");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        QTest::newRow("warning") << LogLevel::warn << QTime(9, 5, 3, 7) << "tunnel slow"
                                 << "[2025-03-04 09:05:03.007] [WARN ] [Splash] tunnel slow";
        QTest::newRow("error has no padding") << LogLevel::error << QTime(23, 59, 59, 999) << "x"
                                              << "[2025-03-04 23:59:59.999] [ERROR] [Splash] x";
        QTest::newRow("info at midnight") << LogLevel::info << QTime(0, 0) << "a"
                                          << "[2025-03-04 00:00:00.000] [INFO ] [Splash] a";
        QTest::newRow("debug") << LogLevel::debug << QTime(12, 0, 0, 500) << "d"
                               << "[2025-03-04 12:00:00.500] [DEBUG] [Splash] d";
        QTest::newRow("line breaks kept") << LogLevel::info << QTime(1, 2, 3, 4) << "one\ntwo"
                                          << "[2025-03-04 01:02:03.004] [INFO ] [Splash] one\ntwo";
    }
    void formatted() {
        QFETCH(LogLevel, level);
        QFETCH(QTime, time);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        const LogEntry entry{QDateTime(QDate(2025, 3, 4), time), level, "Splash", message};
        QCOMPARE(entry.formatted(), expected);
    }

    void streamDeliversLaterAndOnlyToEarlierListeners() {
        QStringList early, late;
        auto a = AppLogService::stream().listen([&early](const LogEntry &e) { early.append(e.message); });
        AppLogService::i("T", "one");
        AppLogService::d("T", "hidden");
        QVERIFY(early.isEmpty()); // not inside the call
        auto b = AppLogService::stream().listen([&late](const LogEntry &e) { late.append(e.message); });
        test::spin(10);
        QCOMPARE(early, QStringList{"one"});
        QVERIFY(late.isEmpty());
        AppLogService::w("T", "two");
        a.cancel();
        test::spin(10);
        QCOMPARE(early, QStringList{"one"});
        QCOMPARE(late, QStringList{"two"});
    }

    void initWritesTheFirstLine() {
        AppLogService::init();
        const auto buf = AppLogService::getBuffer();
        QCOMPARE(buf.size(), 1);
        QCOMPARE(buf[0].tag, QStringLiteral("AppLog"));
        QVERIFY2(QRegularExpression(
                     QStringLiteral("^Log session started — \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d"))
                     .match(buf[0].message)
                     .hasMatch(),
                 qPrintable(buf[0].message));
    }

    // What never goes into the log on disk or a saved log, whatever a
    // message carries.
    void redaction_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("secret");
        QTest::newRow("configuration private key")
            << "conf: [Interface]\nPrivateKey = UFJJVkFURS1LRVktVkFMVUU=\nAddress = 10.0.0.2/32"
            << "UFJJVkFURS1LRVktVkFMVUU=";
        QTest::newRow("pre-shared key, lower case") << "presharedkey=cHNrLXNlY3JldA=="
                                                    << "cHNrLXNlY3JldA==";
        QTest::newRow("bearer token") << "GET /api/me/ Authorization: Bearer eyJhbGciOi.payload.sig"
                                      << "eyJhbGciOi";
        QTest::newRow("token in an address") << "ws://h/ws/zorvik_status/?token=abc123def&x=1"
                                             << "abc123def";
        QTest::newRow("tokens in JSON") << R"({"access": "acc-SECRET", "refresh":"ref-SECRET"})"
                                        << "SECRET";
        QTest::newRow("password in JSON") << R"({"username":"ana","password":"hunter2"})"
                                          << "hunter2";
        QTest::newRow("bearer in capitals") << "AUTHORIZATION: BEARER eyJhbGciOi.payload.sig"
                                            << "eyJhbGciOi";
        // Case-insensitive as the rules are: the Kelvin sign is a "k" to them.
        QTest::newRow("token spelled with the Kelvin sign")
            << QStringLiteral("ws://h/ws/?to\u212Aen=abc123def") << "abc123def";
    }
    void redaction() {
        QFETCH(QString, text);
        QFETCH(QString, secret);
        const QString masked = AppLogService::redact(text);
        QVERIFY2(!masked.contains(secret), qPrintable(masked));
        QVERIFY2(masked.contains(QStringLiteral("***")), qPrintable(masked));
    }

    // The log on disk: every entry at once (a crash loses nothing written),
    // masked, owner-only; past its size the file moves to ".1", replacing
    // the one before.
    void diskLog() {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/state/quelta/app.log");
        AppLogService::writeToFile(path, 400);
        AppLogService::i(QStringLiteral("Tunnel"), QStringLiteral("PrivateKey = c2VjcmV0LWtleQ=="));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray first = f.readAll();
        QVERIFY2(first.contains("[Tunnel]") && !first.contains("c2VjcmV0LWtleQ=="), first.constData());
        QCOMPARE(int(f.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)), 0);
        f.close();
        for (int i = 0; i < 20; ++i)
            AppLogService::w(QStringLiteral("Fill"), QStringLiteral("entry %1").arg(i));
        QVERIFY(QFile::exists(path + QStringLiteral(".1")));
        QVERIFY(QFileInfo(path).size() <= 400 + 200);
        QVERIFY(QFileInfo(path + QStringLiteral(".1")).size() <= 400 + 200);
        QVERIFY(!QFile::exists(path + QStringLiteral(".2")));
        QFile last(path);
        QVERIFY(last.open(QIODevice::ReadOnly));
        QVERIFY(last.readAll().contains("entry 19"));
        // Stopped: nothing more is written.
        AppLogService::writeToFile({});
        const qint64 size = QFileInfo(path).size();
        AppLogService::i(QStringLiteral("After"), QStringLiteral("not on disk"));
        QCOMPARE(QFileInfo(path).size(), size);
    }

    void uploadBodyAndHeaders() {
        tp->secrets->values.insert("auth_token", "a0");
        tp->prefs->setString("app_locale_code", "de");
        AppLogService::currentService = QStringLiteral("veldra");
        AppLogService::queltaDeviceId = 15;
        AppLogService::i("Splash", "first");
        AppLogService::e("Watchdog", "second", std::optional<QString>("err"));
        server->on("POST", "/api/app/logs/", Reply{201, "{}"});

        QVERIFY(test::await(AppLogService::sendToBackend("manual")));

        const auto r = server->requestsTo("/api/app/logs/").value(0);
        QCOMPARE(r.headers.value("authorization"), QByteArray("Bearer a0"));
        QCOMPARE(r.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(r.headers.value("accept-language"), QByteArray("de"));
        QCOMPARE(memberOrder(r.body),
                 (QStringList{"device_id", "os_version", "app_version", "platform", "quelta_device_id",
                              "quelta_client_id", "service", "trigger", "sent_at", "logs"}));
        const QJsonObject body = QJsonDocument::fromJson(r.body).object();
        QCOMPARE(body.value("device_id").toString(), DeviceIdService::getDeviceId());
        QCOMPARE(body.value("os_version").toString(), tp->system->os);
        QCOMPARE(body.value("app_version").toString(), QStringLiteral("1.0.0"));
        QCOMPARE(body.value("platform").toString(), QStringLiteral("linux"));
        QCOMPARE(body.value("quelta_device_id").toInteger(), 15);
        QVERIFY(body.value("quelta_client_id").isNull());
        QCOMPARE(body.value("service").toString(), QStringLiteral("veldra"));
        QCOMPARE(body.value("trigger").toString(), QStringLiteral("manual"));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d+)?$"))
                     .match(body.value("sent_at").toString())
                     .hasMatch(),
                 qPrintable(body.value("sent_at").toString()));
        const auto buf = AppLogService::getBuffer();
        QCOMPARE(body.value("logs").toString(), buf[0].formatted() + "\n" + buf[1].formatted());
        QCOMPARE(buf.size(), 2); // not cleared, nothing logged about the upload
    }

    void uploadWithoutChoicesSendsDefaults() {
        tp->secrets->values.insert("auth_token", "a0");
        server->on("POST", "/api/app/logs/", Reply{200, "{}"});
        QVERIFY(test::await(AppLogService::sendToBackend("manual")));
        const auto r = server->requestsTo("/api/app/logs/").value(0);
        QCOMPARE(r.headers.value("accept-language"), QByteArray("en"));
        const QJsonObject body = QJsonDocument::fromJson(r.body).object();
        QVERIFY(body.value("service").isNull());
        QVERIFY(body.value("quelta_device_id").isNull());
        QCOMPARE(body.value("logs").toString(), QString());
    }

    void uploadResults_data() {
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<int>("uploads");
        QTest::newRow("200") << QList<int>{200} << true << 1;
        QTest::newRow("204") << QList<int>{204} << true << 1;
        QTest::newRow("300") << QList<int>{300} << false << 1;
        QTest::newRow("500") << QList<int>{500} << false << 1;
        QTest::newRow("401 then 200 after a refresh") << QList<int>{401, 200} << true << 2;
        QTest::newRow("401 twice") << QList<int>{401, 401} << false << 2;
    }
    void uploadResults() {
        QFETCH(QList<int>, answers);
        QFETCH(bool, expected);
        QFETCH(int, uploads);
        tp->secrets->values = {{"auth_token", "a0"}, {"refresh_token", "r0"}};
        auto queue = std::make_shared<QList<int>>(answers);
        server->on("POST", "/api/app/logs/", [queue](const StubServer::Request &) {
            return Reply{queue->size() > 1 ? queue->takeFirst() : queue->first(), "{}"};
        });
        server->on("POST", "/api/token/refresh/", Reply{200, R"({"token":"a1"})"});
        QCOMPARE(test::await(AppLogService::sendToBackend("manual")), expected);
        const auto sent = server->requestsTo("/api/app/logs/");
        QCOMPARE(int(sent.size()), uploads);
        if (uploads == 2) QCOMPARE(sent[1].headers.value("authorization"), QByteArray("Bearer a1"));
    }

    void uploadFailuresGiveFalse_data() {
        QTest::addColumn<QString>("situation");
        QTest::newRow("no session") << "no session";
        QTest::newRow("refresh refused") << "refresh refused";
        QTest::newRow("back end down") << "down";
    }
    void uploadFailuresGiveFalse() {
        QFETCH(QString, situation);
        if (situation != "no session") tp->secrets->values = {{"auth_token", "a0"}, {"refresh_token", "r0"}};
        if (situation == "down")
            tp->settings->apiBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
        server->on("POST", "/api/app/logs/", Reply{401, "{}"});
        server->on("POST", "/api/token/refresh/", Reply{401, "{}"});
        QCOMPARE(test::await(AppLogService::sendToBackend("manual")), false);
    }

    void autoSend_data() {
        QTest::addColumn<QString>("service"); // empty = absent
        QTest::addColumn<QStringList>("settingsOn");
        QTest::addColumn<bool>("uploads");
        const QStringList all{"veldra_send_diagnostics", "invited_send_diagnostics",
                              "zorvik_send_diagnostics"};
        QTest::newRow("quelta never uploads") << "quelta" << all << false;
        QTest::newRow("no service") << "" << all << false;
        QTest::newRow("unknown plan") << "other" << all << false;
        QTest::newRow("veldra on") << "veldra" << QStringList{"veldra_send_diagnostics"} << true;
        QTest::newRow("veldra off") << "veldra" << QStringList{"invited_send_diagnostics"} << false;
        QTest::newRow("invited on") << "invited" << QStringList{"invited_send_diagnostics"} << true;
        QTest::newRow("zorvik on") << "zorvik" << QStringList{"zorvik_send_diagnostics"} << true;
        QTest::newRow("zorvik off") << "zorvik" << QStringList{} << false;
    }
    void autoSend() {
        QFETCH(QString, service);
        QFETCH(QStringList, settingsOn);
        QFETCH(bool, uploads);
        tp->secrets->values.insert("auth_token", "a0");
        if (!service.isEmpty()) AppLogService::currentService = service;
        for (const QString &k : settingsOn)
            tp->prefs->setBool(k, true);
        server->on("POST", "/api/app/logs/", Reply{200, "{}"});
        QCOMPARE(test::await(AppLogService::autoSendIfEnabled()), uploads);
        const auto sent = server->requestsTo("/api/app/logs/");
        QCOMPARE(int(sent.size()), uploads ? 1 : 0);
        if (uploads)
            QCOMPARE(QJsonDocument::fromJson(sent[0].body).object().value("trigger").toString(),
                     QStringLiteral("startup"));
    }

private:
    std::unique_ptr<TestPlatform> tp;
    std::unique_ptr<StubServer> server;
};

QTEST_GUILESS_MAIN(AppLogServiceTest)
#include "applog_service_test.moc"

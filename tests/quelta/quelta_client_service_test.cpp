// The own-server API client against a loopback stub: the exact header set of
// each call, lists in both shapes with every page followed, and the error
// texts the screens log.
#include "core/durations.h"
#include "core/errors.h"
#include "quelta/quelta_client_service.h"
#include "quelta/quelta_service.h"
#include "quelta/quelta_settings_service.h"
#include "support/await.h"
#include "support/device_id_service.h"
#include "support/fakes.h"
#include "support/scripted_server.h"

#include <QJsonDocument>
#include <QtTest>

namespace {
// The device number 15 in these paths is passed by none of the wrappers below, so the service has
// to find it by itself from the platform that init() sets up. The create test relies on the same
// number.
const QString kClients = QStringLiteral("/api/quelta/clients/");
const QString kStatus = QStringLiteral("/api/quelta/system-status/");
const QString kUsers = QStringLiteral("/api/quelta/connected-users/");
const QString kSettings = QStringLiteral("/api/quelta/settings/");
const QString kDevice = QStringLiteral("/api/quelta/devices/15/clients/");
const QString kClient9 = QStringLiteral("/api/quelta/devices/15/clients/9/");
const QString kConf9 = QStringLiteral("/api/quelta/devices/15/clients/9/conf/");

// Runs the task to its end and gives the text of what it threw. Success has a marker of its own
// rather than an empty string, so an exception with an empty text cannot pass for a call that
// worked.
QString errorOf(QCoro::Task<void> task) {
    try {
        test::await(std::move(task));
    } catch (const std::exception &e) {
        return errorText(e);
    }
    return QStringLiteral("<no error>");
}
// These wrappers drop the results, which gives calls with different return types one signature. A
// data row can then hold any of them as a Call, and a test looks at the outcome through errorOf()
// and the recorded requests.
QCoro::Task<void> clients() {
    co_await QueltaClientService::fetchClients();
}
QCoro::Task<void> status() {
    co_await QueltaService::fetchSystemStatus();
}
QCoro::Task<void> users() {
    co_await QueltaService::fetchConnectedUsers();
}
QCoro::Task<void> settings() {
    co_await QueltaSettingsService::fetchSettings();
}
QCoro::Task<void> patch() {
    // A local of the coroutine lives in its frame until the awaited call is over, so the fields
    // stay valid while the request is under way.
    const QJsonObject fields{{QStringLiteral("vpn_enabled"), false}};
    co_await QueltaSettingsService::patchSettings(fields);
}
QCoro::Task<void> remove9() {
    co_await QueltaClientService::deleteClient(9);
}
QCoro::Task<void> conf9() {
    co_await QueltaClientService::fetchClientConf(9);
}
QCoro::Task<void> create() {
    QueltaClientCreateRequest r;
    r.vpnClientName = QStringLiteral("PC");
    co_await QueltaClientService::createClient(r);
}
QCoro::Task<void> update9() {
    const QJsonObject fields{{QStringLiteral("comments"), QStringLiteral("x")}};
    co_await QueltaClientService::updateClient(9, fields);
}

using Call = QCoro::Task<void> (*)();
} // namespace

// QTest::addColumn<Call>() and QFETCH need the function pointer type known to the meta-type
// system. The macro specialises a Qt template, so it has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Call)

class QueltaClientServiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestPlatform> tp;
    // One server serves the whole run, while the platform is rebuilt for each test and each data
    // row.
    std::unique_ptr<ScriptedServer> server;

private slots:
    void initTestCase() {
        server = std::make_unique<ScriptedServer>();
        // A path is routed once here, whatever calls use it later: kClient9 takes both PATCH and
        // DELETE, kSettings both GET and PATCH. The method is therefore checked in headerSets()
        // and not by the routing.
        for (const QString &p : {kClients, kStatus, kUsers, kSettings, kDevice, kClient9, kConf9})
            server->route("", p);
        server->route("POST", QStringLiteral("/api/token/refresh/"));
    }
    void cleanupTestCase() { server.reset(); }
    void init() {
        // Assigning directly would build the new platform while the old one still exists. The
        // reset destroys the old one first, so the two never overlap.
        tp.reset();
        tp = signedInPlatform(*server, QStringLiteral("tok-1"));
        // A locale other than the fallback "en" shows that accept-language is read from the
        // preferences and is not a fixed value.
        tp->prefs->setString(QStringLiteral("app_locale_code"), QStringLiteral("de"));
    }
    void cleanup() { tp.reset(); }

    // The rows fall into four header sets, A to D. The order inside a list counts: sets A and D
    // both carry authorization and content-type, but A sends authorization first and D
    // content-type first.
    void headerSets_data() {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("headers"); // names in order, then the values we check
        // Enough of a body for the calls that insist on a JSON object. The other rows give the
        // list, the object or the empty reply that their call accepts, so that a failure points at
        // the headers.
        const QByteArray obj = R"({"id":9})";
        QTest::newRow("set A: system status")
            << Call(status) << kStatus << QByteArray("GET") << obj
            << QStringList{"authorization", "content-type", "accept-language"};
        QTest::newRow("set A: connected users")
            << Call(users) << kUsers << QByteArray("GET") << QByteArray("[]")
            << QStringList{"authorization", "content-type", "accept-language"};
        QTest::newRow("set B: list") << Call(clients) << kClients << QByteArray("GET") << QByteArray("[]")
                                     << QStringList{"authorization", "content-type"};
        QTest::newRow("set B: create on the device path")
            << Call(create) << kDevice << QByteArray("POST") << obj
            << QStringList{"authorization", "content-type"};
        QTest::newRow("set B: update") << Call(update9) << kClient9 << QByteArray("PATCH") << obj
                                       << QStringList{"authorization", "content-type"};
        // Delete, like the patch row below, has to succeed on a 200 with no body at all.
        QTest::newRow("set C: delete") << Call(remove9) << kClient9 << QByteArray("DELETE") << QByteArray()
                                       << QStringList{"authorization"};
        // The conf text must not be empty here, or the call would end in the "Conf vacío" error
        // that errors() checks.
        QTest::newRow("set C: configuration")
            << Call(conf9) << kConf9 << QByteArray("GET") << QByteArray(R"({"conf":"[Interface]"})")
            << QStringList{"authorization"};
        QTest::newRow("set D: settings")
            << Call(settings) << kSettings << QByteArray("GET") << QByteArray("{}")
            << QStringList{"content-type", "authorization", "accept-language", "x-device-id",
                           "x-app-platform"};
        QTest::newRow("set D: patch") << Call(patch) << kSettings << QByteArray("PATCH") << QByteArray()
                                      << QStringList{"content-type", "authorization", "accept-language",
                                                     "x-device-id", "x-app-platform"};
    }
    void headerSets() {
        QFETCH(Call, call);
        QFETCH(QString, path);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, headers);
        server->on("", path, StubServer::Reply{200, answer});
        // The call has to finish before the requests are read. Checking its error first also makes
        // a refused reply show up as its own text rather than as a header mismatch.
        QCOMPARE(errorOf(call()), QStringLiteral("<no error>"));
        // A named copy, because r below refers to an element inside it.
        const auto reqs = server->requestsTo(path);
        // Exactly one: a silent retry or an extra fetch of the same path would fail here.
        QCOMPARE(reqs.size(), 1);
        const StubServer::Request &r = reqs.first();
        QCOMPARE(r.method, method);
        // Only the set's headers, in the set's order (transport headers such
        // as Host and Content-Length aside).
        // Qt's network stack adds an Accept-Language of its own when a request
        // has none; only the sets that carry one choose its value.
        static const QSet<QByteArray> transport{
            "host", "content-length", "connection", "accept-encoding", "user-agent", "accept"};
        // Example for set B: if host, authorization, content-type and accept-language arrive, host
        // goes as transport and accept-language because the set has none, which leaves
        // authorization and content-type. A header that is neither transport nor expected stays in
        // the list and fails the comparison.
        const bool setHasLanguage = headers.contains(QStringLiteral("accept-language"));
        QStringList got;
        for (const QByteArray &name : r.headerOrder)
            if (!transport.contains(name) && (setHasLanguage || name != "accept-language"))
                got << QString::fromLatin1(name);
        QCOMPARE(got, headers);
        // All four sets carry the token given to signedInPlatform() in init(), so this check needs
        // no condition.
        QCOMPARE(r.headers.value("authorization"), QByteArray("Bearer tok-1"));
        if (headers.contains(QStringLiteral("accept-language")))
            QCOMPARE(r.headers.value("accept-language"), QByteArray("de"));
        if (headers.contains(QStringLiteral("x-app-platform"))) {
            QCOMPARE(r.headers.value("x-app-platform"), QByteArray("windows"));
            // The expected id is asked of the same service at run time, since it is not a constant
            // the test could spell out.
            QCOMPARE(r.headers.value("x-device-id"), DeviceIdService::getDeviceId().toUtf8());
        }
    }

    void languageDefaultsToEnglish() {
        // init() has stored "de", so the key must be removed to reach the fallback.
        tp->prefs->remove(QStringLiteral("app_locale_code"));
        server->on("", kStatus, StubServer::Reply{200, "{}"});
        QCOMPARE(errorOf(status()), QStringLiteral("<no error>"));
        QCOMPARE(server->requestsTo(kStatus).first().headers.value("accept-language"), QByteArray("en"));
    }

    // Page one mixes a plain record, a bare number and a record whose id is a string. The number 7
    // is skipped, "2" is read as 2, and page two adds 3, which gives 1, 2, 3 in the order of
    // arrival.
    void listsFollowEveryPage() {
        // The link is absolute and points at this same server, which is the form of link the
        // client agrees to follow.
        const QString next2 = server->baseUrl() + kClients + QStringLiteral("?page=2");
        // Both pages share one path, so the handler tells them apart by the query. It runs later,
        // during the await, and holds its own copy of the link.
        server->on("", kClients, [next2](const StubServer::Request &r) {
            if (r.query.contains(QLatin1String("page=2")))
                return StubServer::Reply{200, R"({"results":[{"id":3}],"next":null})"};
            return StubServer::Reply{200,
                                     QByteArray(R"({"count":3,"results":[{"id":1},7,{"id":"2"}],"next":")") +
                                         next2.toUtf8() + "\"}"};
        });
        // Calls the service directly because the clients() wrapper throws the list away.
        const QList<QueltaClientRecord> all = test::await(QueltaClientService::fetchClients());
        QList<qint64> ids;
        for (const auto &c : all)
            ids << c.id;
        QCOMPARE(ids, (QList<qint64>{1, 2, 3}));
        // Two requests in all: the null "next" on page two ends the walk.
        QCOMPARE(server->requestsTo(kClients).size(), 2);
    }

    void nextElsewhereIsRefused() {
        // The session's token must never follow a link to another host.
        server->on("", kClients,
                   StubServer::Reply{200, "{\"results\":[{\"id\":1}],"
                                          "\"next\":\"http://198.51.100.7/api/quelta/clients/?page=2\"}"});
        // The first page holds a usable record, yet the whole call fails with the same text as a
        // malformed list. A caller never gets a partial list that looks complete.
        QCOMPARE(errorOf(clients()), QStringLiteral("Respuesta inválida clients"));
    }

    // The error column holds the start of the text, not all of it. That lets the row with broken
    // JSON name just the kind of error and leave out the parser's details.
    void errors_data() {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("500 on delete")
            << Call(remove9) << kClient9 << 500 << QByteArray("boom") << "delete client HTTP 500: boom";
        // A bare array and an object with "results" are both accepted as lists; an object that has
        // neither form is an error and not an empty list.
        QTest::newRow("object without results")
            << Call(clients) << kClients << 200 << QByteArray(R"({"count":0})")
            << "Respuesta inválida clients";
        QTest::newRow("status not an object")
            << Call(status) << kStatus << 200 << QByteArray("[1]") << "Respuesta inválida system-status";
        QTest::newRow("users not JSON")
            << Call(users) << kUsers << 200 << QByteArray("<html>") << "FormatException";
        QTest::newRow("empty configuration")
            << Call(conf9) << kConf9 << 200 << QByteArray(R"({"conf":""})") << "Conf vacío";
        QTest::newRow("settings 403")
            << Call(settings) << kSettings << 403 << QByteArray(R"({"detail":"no"})")
            << R"(settings HTTP 403: {"detail":"no"})";
        QTest::newRow("patch 500") << Call(patch) << kSettings << 500 << QByteArray("x")
                                   << "patchSettings HTTP 500: x";
        QTest::newRow("create 400") << Call(create) << kDevice << 400 << QByteArray("bad")
                                    << "create client HTTP 400: bad";
        QTest::newRow("update not an object")
            << Call(update9) << kClient9 << 200 << QByteArray("true") << "Respuesta inválida update client";
    }
    void errors() {
        QFETCH(Call, call);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        server->on("", path, StubServer::Reply{status, body});
        // The failure message makes the call once more, so the scripted reply has to answer more
        // than one request.
        QVERIFY2(errorOf(call()).startsWith(error), qPrintable(errorOf(call())));
    }

    void noSessionIsSinSesion() {
        // Emptying the stored secrets after the sign-in leaves the preferences as they were, so it
        // is the missing session that both calls report, before any reply from the server matters.
        tp->secrets->values.clear();
        QCOMPARE(errorOf(clients()), QStringLiteral("Sin sesión"));
        QCOMPARE(errorOf(conf9()), QStringLiteral("Sin sesión"));
    }

    void configurationDownloadIsBounded() {
        // A silent server must not hold a recovery for ever: it falls back.
        Durations d = Durations::get();
        d.queltaRequest = std::chrono::milliseconds(300);
        ScopedDurations scoped(d);
        // The body is a valid configuration. Without the 300 ms bound the call would wait for it
        // and succeed, and the check for a timeout would fail.
        server->on("", kConf9, StubServer::Reply{200, R"({"conf":"[Interface]"})", "application/json", 3000});
        QVERIFY(errorOf(conf9()).contains(QLatin1String("timeout")));
    }
};

// The guiless main gives a QCoreApplication: an event loop for the network and the coroutines,
// without needing a display.
QTEST_GUILESS_MAIN(QueltaClientServiceTest)
#include "quelta_client_service_test.moc"

// Support tickets: list shapes, ticket fields, the creation body and failures.
#include "core/durations.h"
#include "support/await.h"
#include "support/device_id_service.h"
#include "support/fakes.h"
#include "support/scripted_server.h"
#include "tickets/tickets_service.h"

#include <QtTest>

// JSON written with single quotes, so the test reads easily.
static QByteArray J(const char *text) {
    // Replaces every single quote, so text passed through here cannot contain an apostrophe: it
    // would become a double quote and end the JSON string early.
    return QByteArray(text).replace('\'', '"');
}

// One scripted server serves all the tests, while each data row gets a fresh platform signed in
// against it. A test scripts its reply with on(), calls the service, then checks the parsed result
// and, where it matters, the request received.
class TicketsServiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestPlatform> tp;
    // Lives from initTestCase() to cleanupTestCase(). cleanup() drops the platform after each row,
    // so the server is always the last of the two to go.
    std::unique_ptr<ScriptedServer> server;

private slots:
    void initTestCase() {
        server = std::make_unique<ScriptedServer>();
        server->route("GET", QStringLiteral("/api/tickets/"));
        server->route("POST", QStringLiteral("/api/tickets/"));
    }
    void cleanupTestCase() { server.reset(); }

    void init() {
        // Dropped explicitly, because a plain assignment would build the new platform first and
        // destroy the old one afterwards, leaving two alive at once.
        tp.reset();
        tp = signedInPlatform(*server, QStringLiteral("tok"));
    }
    void cleanup() { tp.reset(); }

    void listShapes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("subjects");
        // An element that is not an object, here the 3, is skipped without losing its neighbours.
        QTest::newRow("bare list") << 200 << J("[{'subject':'a'},3,{'subject':'b'}]")
                                   << QStringList{"a", "b"};
        QTest::newRow("paginated") << 200 << J("{'count':1,'results':[{'subject':'p'}]}") << QStringList{"p"};
        QTest::newRow("results null") << 200 << J("{'results':null}") << QStringList{};
        QTest::newRow("results not a list") << 200 << J("{'results':'x'}") << QStringList{};
        // The body is a valid list on purpose: the status decides, and nothing from a 500 reply
        // may reach the result.
        QTest::newRow("server error") << 500 << J("[{'subject':'a'}]") << QStringList{};
        QTest::newRow("bad json") << 200 << QByteArray("[{") << QStringList{};
    }
    // Failures show up as an empty list, so a caller of list() cannot tell a server error from
    // having no tickets.
    void listShapes() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, subjects);
        server->on("GET", "/api/tickets/", StubServer::Reply{status, body});
        QStringList got;
        for (const Ticket &t : test::await(TicketsService::list()))
            got << t.subject;
        QCOMPARE(got, subjects);
        // The token given to signedInPlatform() must be sent as a bearer header, and this is
        // checked in the failing rows too, since the request goes out before the reply is judged.
        const auto req = server->requestsTo(QStringLiteral("/api/tickets/")).first();
        QCOMPARE(req.headers.value("authorization"), QByteArray("Bearer tok"));
    }

    void ticketFields_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("date"); // dd/MM/yyyy, or "" when none
        // The default "open" fills only the status. The display text stays empty, unlike the next
        // row, where a status that was really sent is copied into it.
        QTest::newRow("no status is open") << J("{'subject':'s'}") << "open"
                                           << ""
                                           << "";
        QTest::newRow("display from status") << J("{'status':'waiting'}") << "waiting"
                                             << "waiting"
                                             << "";
        QTest::newRow("display wins") << J("{'status':'closed','status_display':'Cerrado'}") << "closed"
                                      << "Cerrado"
                                      << "";
        // At 23:30 UTC a shift to a zone one hour ahead would already give 06/03/2025, so this row
        // catches a conversion to local time east of UTC.
        QTest::newRow("date as written, no zone shift")
            << J("{'created_at':'2025-03-05T23:30:00Z'}") << "open"
            << ""
            << "05/03/2025";
        // The opposite case: 00:10 at +02:00 is 22:10 UTC on 30 November, so converting to UTC
        // would show the day before.
        QTest::newRow("microseconds and offset")
            << J("{'created_at':'2025-12-01T00:10:00.123456+02:00'}") << "open"
            << ""
            << "01/12/2025";
        // An unreadable date leaves createdAt unset but keeps the ticket, as the size check below
        // requires.
        QTest::newRow("bad date") << J("{'created_at':'yesterday'}") << "open"
                                  << ""
                                  << "";
    }
    void ticketFields() {
        QFETCH(QByteArray, json);
        QFETCH(QString, status);
        QFETCH(QString, display);
        QFETCH(QString, date);
        // Parses directly, without the server. The brackets turn the row's single object into a
        // list of one.
        const auto tickets = TicketsService::parseList("[" + json + "]");
        QCOMPARE(tickets.size(), 1);
        QCOMPARE(tickets[0].status, status);
        QCOMPARE(tickets[0].statusDisplay, display);
        QCOMPARE(tickets[0].createdAt ? tickets[0].createdAt->date().toString(QStringLiteral("dd/MM/yyyy"))
                                      : QString(),
                 date);
    }

    // Checks both directions of a creation: the 201 reply becomes a ticket, and the request
    // carries the description together with device and version details. The build number "9" is
    // set but must not appear, as app_version is "3.1.0" alone.
    void createSendsBody() {
        tp->system->version = QStringLiteral("3.1.0");
        tp->system->build = QStringLiteral("9");
        server->on(
            "POST", "/api/tickets/",
            StubServer::Reply{201, J("{'id':7,'subject':'VPN','status':'open','status_display':'Open'}")});
        const auto t = test::await(TicketsService::create(
            QStringLiteral("app_bug"), QStringLiteral("It crashes"), QStringLiteral("VPN")));
        QVERIFY(t);
        QCOMPARE(t->subject, QStringLiteral("VPN"));
        const auto req = server->requestsTo(QStringLiteral("/api/tickets/")).first();
        // Compared byte for byte, so key order and the lack of spaces count. The order is not
        // alphabetical, whereas a QJsonObject would write its keys sorted. The device id is read
        // from the service instead of being written out here.
        const QByteArray expected =
            J("{'subject':'VPN','category':'app_bug','description':'It crashes','device_id':'") +
            DeviceIdService::getDeviceId().toUtf8() +
            "\",\"app_version\":\"3.1.0\",\"os_version\":\"Debian GNU/Linux 12 "
            "(bookworm)\",\"platform\":\"linux\"}";
        QCOMPARE(req.body, expected);
        QCOMPARE(req.headers.value("content-type"), QByteArray("application/json"));
    }

    // Both rows must give no ticket. The 400 carries a well-formed object, so only its status can
    // reject it; the 201 has a good status but an array where an object is expected.
    void createFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("delayMs");
        QTest::newRow("400") << 400 << J("{'subject':'x'}") << 0;
        QTest::newRow("not an object") << 201 << QByteArray("[]") << 0;
    }
    void createFailures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, delayMs);
        Durations d;
        d.ticketsRequest = std::chrono::milliseconds(150);
        // Needs a name: a temporary would be destroyed at the end of its own statement, before the
        // request below is made.
        ScopedDurations sd(d);
        server->on("POST", "/api/tickets/", StubServer::Reply{status, body, "application/json", delayMs});
        QVERIFY(!test::await(
            TicketsService::create(QStringLiteral("other"), QStringLiteral("d"), QStringLiteral("s"))));
    }
};

QTEST_MAIN(TicketsServiceTest)
#include "tickets_service_test.moc"

// The own-server records read whatever member spellings and value types a
// server sends; the create request sends only what its kind allows; a
// configuration answer is a configuration or "Conf vacío".
#include "core/errors.h"
#include "quelta/quelta_client_service.h"
#include "quelta/quelta_records.h"

#include <QJsonDocument>
#include <QtTest>

namespace {
// Parses a literal for the slots that have no data table. QJsonDocument::object() returns an empty
// object for text that does not parse, so a typo in a literal would quietly test an empty record
// instead of raising an error.
QJsonObject obj(const char *text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}
// Text that is not JSON, so it takes the plain-text way through _decodeConf. The same bytes are
// input and expected output, which means the configuration has to come back unchanged, line breaks
// included.
const QByteArray kRecordsConf = "[Interface]\nPrivateKey = a\nAddress = 10.8.0.5/32\n[Peer]\nPublicKey = b\n"
                                "Endpoint = 203.0.113.2:51820\nAllowedIPs = 0.0.0.0/0";
} // namespace

// Table-driven checks of pure parsing and serialising: each slot ending in _data fills the table
// for the slot of the same name, and QFETCH finds a column by its name. The type given to
// addColumn must match the one in QFETCH, or the test aborts.
class QueltaRecordsTest : public QObject {
    Q_OBJECT
private slots:
    void clientType_data() {
        QTest::addColumn<QByteArray>("json"); // {"t": …}
        QTest::addColumn<bool>("invited");
        // Case and outer blanks do not count: "  GUEST " has to read the same as "guest".
        QTest::newRow("guest in capitals with blanks") << QByteArray(R"({"t":"  GUEST "})") << true;
        QTest::newRow("invite") << QByteArray(R"({"t":"invite"})") << true;
        QTest::newRow("Invited") << QByteArray(R"({"t":"Invited"})") << true;
        QTest::newRow("ADMIN") << QByteArray(R"({"t":"ADMIN"})") << false;
        // From here on nothing names an invited client. An unknown word, null, a missing member
        // and a number must all end on the side that is not invited, without raising.
        QTest::newRow("unknown word") << QByteArray(R"({"t":"owner"})") << false;
        QTest::newRow("null") << QByteArray(R"({"t":null})") << false;
        QTest::newRow("missing") << QByteArray(R"({})") << false;
        QTest::newRow("number") << QByteArray(R"({"t":1})") << false;
    }
    void clientType() {
        QFETCH(QByteArray, json);
        QFETCH(bool, invited);
        // value() gives an Undefined value for a missing member and a Null value for an explicit
        // null. The parser sees two different inputs, hence the two separate rows.
        const QJsonValue v = QJsonDocument::fromJson(json).object().value(QLatin1String("t"));
        QCOMPARE(parseQueltaClientType(v) == QueltaClientType::invited, invited);
    }

    void clientRecord_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<bool>("invited");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("terms");
        QTest::addColumn<QString>("lastConnection"); // "<none>" when absent
        // The name keeps its outer blanks (" Laptop "), unlike the client type, and the number 1
        // counts as accepted terms.
        QTest::newRow("snake case")
            << QByteArray(
                   R"({"id":7,"client_type":"invited","vpn_client_name":" Laptop ","is_connected":true,)"
                   R"("accepted_terms":1,"last_connection":"2025-01-01"})")
            << qint64(7) << true << " Laptop " << true << true << "2025-01-01";
        // An id sent as text is converted, "17" to 17. "Y" reads as true and "no" as false, and a
        // null last connection is the same as none.
        QTest::newRow("camel case and words")
            << QByteArray(R"({"id":"17","clientType":"admin","vpnClientName":"PC","isConnected":"Y",)"
                          R"("acceptedTerms":"no","lastConnection":null})")
            << qint64(17) << false << "PC" << true << false << "<none>";
        // A snake case member wins as soon as it holds a value, even a false one: is_connected 0
        // beats isConnected true. A lookup that skipped falsy values would wrongly report this
        // client as connected.
        QTest::newRow("snake wins over camel, type member last")
            << QByteArray(
                   R"({"id":3,"type":"guest","vpn_client_name":"a","vpnClientName":"b","is_connected":0,)"
                   R"("isConnected":true})")
            << qint64(3) << true << "a" << false << false << "<none>";
        // Null, unlike 0 in the row before, counts as absent, so the camel case spelling is read:
        // the name becomes "b" and "yes" makes the client connected.
        QTest::newRow("null snake falls back to camel")
            << QByteArray(
                   R"({"id":4,"vpn_client_name":null,"vpnClientName":"b","is_connected":null,"isConnected":"yes"})")
            << qint64(4) << false << "b" << true << false << "<none>";
        QTest::newRow("non-numeric id")
            << QByteArray(R"({"id":"abc"})") << qint64(0) << false << "" << false << false << "<none>";
        // A fraction is not cut down to 4, which could be the id of another client; it gives 0,
        // like an id that is missing or not numeric.
        QTest::newRow("fractional id")
            << QByteArray(R"({"id":4.5})") << qint64(0) << false << "" << false << false << "<none>";
        // Numbers in text members are turned into text, 12 into "12" and 5 into "5", rather than
        // being dropped.
        QTest::newRow("missing id, number as name")
            << QByteArray(R"({"vpn_client_name":12,"last_connection":5})") << qint64(0) << false << "12"
            << false << false << "5";
    }
    void clientRecord() {
        QFETCH(QByteArray, json);
        QFETCH(qint64, id);
        QFETCH(bool, invited);
        QFETCH(QString, name);
        QFETCH(bool, connected);
        QFETCH(bool, terms);
        QFETCH(QString, lastConnection);
        const QueltaClientRecord r = QueltaClientRecord::fromJson(QJsonDocument::fromJson(json).object());
        QCOMPARE(r.id, id);
        QCOMPARE(r.clientType == QueltaClientType::invited, invited);
        QCOMPARE(r.vpnClientName, name);
        QCOMPARE(r.isConnected, connected);
        QCOMPARE(r.acceptedTerms, terms);
        QCOMPARE(r.lastConnection.value_or(QStringLiteral("<none>")), lastConnection);
    }

    void createdAt() {
        // Taken before any parsing. A date that is unreadable or missing falls back to the time of
        // parsing, so the test can only demand a value not earlier than this one.
        const QDateTime before = QDateTime::currentDateTime();
        const auto utc = QueltaClientRecord::fromJson(obj(R"({"created_at":" 2025-03-04T09:05:03Z "})"));
        // The time spec needs its own check because QDateTime equality compares the instant: a
        // local time for the same moment would pass the next line too.
        QCOMPARE(utc.createdAt.timeSpec(), Qt::UTC);
        QCOMPARE(utc.createdAt, QDateTime(QDate(2025, 3, 4), QTime(9, 5, 3), Qt::UTC));
        // Without a zone suffix the text is taken as local time; with the "Z" above it is UTC.
        const auto local = QueltaClientRecord::fromJson(obj(R"({"createdAt":"2025-03-04T09:05:03"})"));
        QCOMPARE(local.createdAt.timeSpec(), Qt::LocalTime);
        const auto bad = QueltaClientRecord::fromJson(obj(R"({"created_at":"yesterday"})"));
        QVERIFY(bad.createdAt >= before);
        const auto missing = QueltaClientRecord::fromJson(obj(R"({})"));
        QVERIFY(missing.createdAt >= before);
    }

    // One object mixes both spellings. Null (virtual_ip) and absent (the bytes sent) both show as
    // a dash, a byte count stays a bare number ("1024", no unit), and "TRUE" is accepted in
    // capitals.
    void connectedUser() {
        const auto u = QueltaConnectedUser::fromJson(obj(
            R"({"name":"ana","remoteIp":"1.2.3.4","virtual_ip":null,"bytes_received":1024,"is_online":"TRUE"})"));
        QCOMPARE(u.name, QStringLiteral("ana"));
        QCOMPARE(u.remoteIp, QStringLiteral("1.2.3.4"));
        QCOMPARE(u.virtualIp, QStringLiteral("—"));
        QCOMPARE(u.bytesReceived, QStringLiteral("1024"));
        QCOMPARE(u.bytesSent, QStringLiteral("—"));
        QVERIFY(u.isOnline);
        QVERIFY(!QueltaConnectedUser::fromJson(obj(R"({"isOnline":"no"})")).isOnline);
    }

    void systemStatus_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("texts"); // load, uptime, memory, ip, cpu
        QTest::addColumn<QString>("localIp");   // "<none>"
        QTest::newRow("spaced labels only")
            << QByteArray(
                   R"({"System load":"0.5","Up time":"3 days","Memory usage":"40%","IP":"1.1.1.1","CPU temp":"50"})")
            << QStringList{"0.5", "3 days", "40%", "1.1.1.1", "50"} << "<none>";
        // For load and uptime both spellings are present with different values, so "1" and "u"
        // prove the order. The local address is trimmed, and it does not fill the separate ip
        // text, which stays a dash.
        QTest::newRow("api names win over labels")
            << QByteArray(
                   R"({"system_load":"1","System load":"2","uptime":"u","Up time":"x","local_ip":" 192.168.1.2 "})")
            << QStringList{"1", "u", "—", "—", "—"} << "192.168.1.2";
        // A local address of blanks alone counts as absent, not as an empty address.
        QTest::newRow("only System load, blank local address")
            << QByteArray(R"({"System load":"0.9","local_ip":"   "})")
            << QStringList{"0.9", "—", "—", "—", "—"} << "<none>";
        QTest::newRow("camel local address")
            << QByteArray(R"({"localIp":"10.0.0.9"})") << QStringList{"—", "—", "—", "—", "—"} << "10.0.0.9";
    }
    void systemStatus() {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, texts);
        QFETCH(QString, localIp);
        const auto s = QueltaSystemStatus::fromJson(QJsonDocument::fromJson(json).object());
        QCOMPARE((QStringList{s.systemLoad, s.uptime, s.memoryUsage, s.ip, s.cpuTemp}), texts);
        QCOMPARE(s.localIp.value_or(QStringLiteral("<none>")), localIp);
    }

    void serverSettings_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("flags"); // vpn, updates, reboot, diagnostics as 0/1
        // The defaults: VPN and automatic updates on, nightly reboot and diagnostics off.
        QTest::newRow("empty object: defaults") << QByteArray("{}") << "1100";
        // Settings accept fewer words than client records do, where "Y" is true. Here "y" reads as
        // false even though the default is on, so a word that is not understood switches the flag
        // off instead of keeping the default. The two unnamed flags keep theirs: 0, 1, 1, 0.
        QTest::newRow("y is false here, yes is true")
            << QByteArray(R"({"vpn_enabled":"y","nightly_reboot":"yes"})") << "0110";
        // Any spelling may carry numbers: 0 is false and 2 is true. " TRUE " is trimmed and
        // matched without regard to case.
        QTest::newRow("camel names and numbers")
            << QByteArray(
                   R"({"vpnEnabled":0,"autoUpdates":false,"nightlyReboot":2,"sendDiagnostics":" TRUE "})")
            << "0011";
        QTest::newRow("null keeps the default")
            << QByteArray(R"({"vpn_enabled":null,"auto_updates":null})") << "1100";
    }
    void serverSettings() {
        QFETCH(QByteArray, json);
        QFETCH(QString, flags);
        const auto s = QueltaServerSettings::fromJson(QJsonDocument::fromJson(json).object());
        // Joining the four flags into one text makes a failure show all of them together, for
        // example "0110" against "1100".
        QCOMPARE(QStringLiteral("%1%2%3%4")
                     .arg(int(s.vpnEnabled))
                     .arg(int(s.autoUpdates))
                     .arg(int(s.nightlyReboot))
                     .arg(int(s.sendDiagnostics)),
                 flags);
    }

    // The expected bodies are compared byte by byte, so the order of the members and the compact
    // spacing are part of what is checked.
    void createRequest_data() {
        QTest::addColumn<bool>("invited");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("body");
        // createRequest fills in the personal fields and the password for this row too, so the
        // short body shows that toJson drops them by client type and not because they are empty.
        QTest::newRow("admin never carries personal data")
            << false << "secret"
            << QByteArray(
                   R"({"client_type":"admin","vpn_client_name":"PC","comments":"c","accepted_terms":true})");
        // After trimming nothing is left of the password, and the member is then omitted
        // altogether instead of being sent as an empty text.
        QTest::newRow("invited with a blank password sends none")
            << true << "   "
            << QByteArray(
                   R"({"client_type":"invited","vpn_client_name":"PC","comments":"c","accepted_terms":true,)"
                   R"("first_name":"Ana","last_name":"Gil","email":"a@b.c","authorized_email":true})");
        QTest::newRow("invited with a password, trimmed")
            << true << " pw "
            << QByteArray(
                   R"({"client_type":"invited","vpn_client_name":"PC","comments":"c","accepted_terms":true,)"
                   R"("first_name":"Ana","last_name":"Gil","email":"a@b.c","authorized_email":true,"password":"pw"})");
    }
    void createRequest() {
        QFETCH(bool, invited);
        QFETCH(QString, password);
        QFETCH(QByteArray, body);
        QueltaClientCreateRequest r;
        r.clientType = invited ? QueltaClientType::invited : QueltaClientType::admin;
        r.vpnClientName = QStringLiteral(" PC ");
        r.comments = QStringLiteral("c ");
        r.acceptedTerms = true;
        r.firstName = QStringLiteral(" Ana");
        r.lastName = QStringLiteral("Gil");
        r.email = QStringLiteral("a@b.c ");
        r.authorizedEmail = true;
        r.password = password;
        QCOMPARE(r.toJson(), body);
    }

    void confAnswer_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("conf");    // "<error>" when it raises "Conf vacío"
        QTest::addColumn<QString>("localIp"); // "<none>"
        // The local address is passed on with its leading blank, unlike the one in the system
        // status, which is trimmed.
        QTest::newRow("wg_conf and local_ip")
            << QByteArray(R"({"wg_conf":"[Interface]\nPrivateKey = a","local_ip":" 192.168.1.20"})")
            << "[Interface]\nPrivateKey = a"
            << " 192.168.1.20";
        QTest::newRow("conf wins over text") << QByteArray(R"({"text":"t","conf":"c"})") << "c"
                                             << "<none>";
        // The whole body is text that is not blank, so falling back to it would hand JSON to the
        // tunnel as a configuration. A conf member that is present but empty has to end in the
        // error.
        QTest::newRow("empty conf is empty, never the JSON text")
            << QByteArray(R"({"conf":"","local_ip":"192.168.1.2"})") << "<error>"
            << "";
        // The blank conf is still the member that gets chosen; wg_conf is not tried after it.
        QTest::newRow("blank conf with a later member")
            << QByteArray(R"({"conf":"  ","wg_conf":"x"})") << "<error>"
            << "";
        QTest::newRow("object without a configuration") << QByteArray(R"({"detail":"ok"})") << "<error>"
                                                        << "";
        QTest::newRow("plain-text configuration")
            << kRecordsConf << QString::fromUtf8(kRecordsConf) << "<none>";
        // A body that is not JSON passes only if it looks like a configuration, so a gateway's
        // HTML error page is refused.
        QTest::newRow("plain text that is no configuration")
            << QByteArray("<html>gateway</html>") << "<error>"
            << "";
        QTest::newRow("JSON string") << QByteArray(R"("[Interface]")") << "<error>"
                                     << "";
        QTest::newRow("empty body") << QByteArray() << "<error>"
                                    << "";
    }
    // Both outcomes are checked in both directions. If an error row does not raise, conf is
    // compared with "<error>" and fails; if a good row raises, the first check in the handler
    // fails. The localIp column plays no part in the error rows.
    void confAnswer() {
        QFETCH(QByteArray, body);
        QFETCH(QString, conf);
        QFETCH(QString, localIp);
        try {
            const QueltaClientConf c = QueltaClientService::_decodeConf(body);
            QCOMPARE(c.conf, conf);
            QCOMPARE(c.localIp.value_or(QStringLiteral("<none>")), localIp);
        } catch (const AppException &e) {
            QCOMPARE(QStringLiteral("<error>"), conf);
            QCOMPARE(e.message(), QStringLiteral("Conf vacío"));
        }
    }
};

// The tests create no widgets, so a core application without a display is enough. The moc include
// below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(QueltaRecordsTest)
#include "quelta_records_test.moc"

// The helper's "probeDirect" request: which parameters it accepts, what GET
// it then sends (nothing of the caller's but the URL), and how it reads the
// answer's status, the one thing that goes back.
#include "direct_probe.h"

#include <QJsonObject>
#include <QTest>

using namespace tunneld;

// Two table-driven tests call the probe's parsing and formatting functions directly, with no
// socket and no helper process. Qt Test runs params() and statusLine() once for each row of the
// _data slot of the same name, and rows share no state. An accepted row takes its parsed request
// on into probeRequestText(), so the GET is checked against what the parser produced, not against
// the raw URL. The status rows stand apart and feed raw bytes to parseStatusLine().
class TunnelDaemonProbeTest : public QObject {
    Q_OBJECT
private slots:
    void params_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("timeoutMs"); // 0: not given
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("target"); // accepted: address port tls host target timeout
        // The request's fields joined by single spaces, in the order params() formats them; the
        // target column holds only the address. Both stay empty in refused rows, which return
        // before comparing them.
        QTest::addColumn<QString>("sent");

        // Neither a port nor a timeoutMs is given, so the defaults show: 443 for https and 4000
        // ms.
        QTest::newRow("back-end ping by name, address given") << "https://api.quelta.net/api/ping/"
                                                              << "192.0.2.90" << 0 << true << "192.0.2.90"
                                                              << "443 tls api.quelta.net /api/ping/ 4000";
        // 60000 ms comes down to the upper bound of 5000. The port appears twice because the host
        // keeps it for the Host header.
        QTest::newRow("plain http, own port, query kept, bound clamped")
            << "http://probe.example:8080/generate_204?x=1"
            << "2001:db8:80::80" << 60000 << true << "2001:db8:80::80"
            << "8080 plain probe.example:8080 /generate_204?x=1 5000";
        // The URL's own host serves as the address, the missing path becomes "/", and 10 ms is
        // raised to the lower bound of 500.
        QTest::newRow("address host needs no address, short bound raised")
            << "http://198.51.100.7"
            << "" << 10 << true << "198.51.100.7"
            << "80 plain 198.51.100.7 / 500";
        QTest::newRow("loopback refused") << "http://127.0.0.1/"
                                          << "" << 0 << false << ""
                                          << "";
        // The URL alone looks harmless here, so the address parameter must pass the same check as
        // an address in the URL.
        QTest::newRow("loopback behind a name refused") << "http://api.quelta.net/api/ping/"
                                                        << "127.0.0.1" << 0 << false << ""
                                                        << "";
        QTest::newRow("link-local refused (cloud metadata)") << "http://169.254.169.254/latest/"
                                                             << "" << 0 << false << ""
                                                             << "";
        QTest::newRow("multicast refused") << "http://x.example/"
                                           << "224.0.0.1" << 0 << false << ""
                                           << "";
        QTest::newRow("name without an address refused") << "http://x.example/"
                                                         << "" << 0 << false << ""
                                                         << "";
        QTest::newRow("two addresses refused") << "http://x.example/"
                                               << "192.0.2.1,192.0.2.2" << 0 << false << ""
                                               << "";
        QTest::newRow("other scheme refused") << "ftp://192.0.2.9/"
                                              << "" << 0 << false << ""
                                              << "";
        QTest::newRow("user part refused") << "http://u:p@192.0.2.9/"
                                           << "" << 0 << false << ""
                                           << "";
        // The escapes put a real CR LF into the URL; copied into the GET, it would end the request
        // line and add a header.
        QTest::newRow("header injection refused") << "http://192.0.2.9/a\r\nX-Evil: 1"
                                                  << "" << 0 << false << ""
                                                  << "";
        // A space separates the fields of a request line, so one inside the path would change how
        // the line is read.
        QTest::newRow("space refused") << "http://192.0.2.9/a b"
                                       << "" << 0 << false << ""
                                       << "";
        // 17 characters of prefix plus 600 make 617; nothing but the length is unusual.
        QTest::newRow("too long refused")
            << "http://192.0.2.9/" + QString(600, QLatin1Char('a')) << "" << 0 << false << ""
            << "";
    }
    void params() {
        QFETCH(QString, url);
        QFETCH(QString, address);
        QFETCH(int, timeoutMs);
        QFETCH(bool, accepted);
        QFETCH(QString, target);
        QFETCH(QString, sent);
        QJsonObject params{{QStringLiteral("url"), url}};
        // An empty address or a zero timeout leaves the key out altogether, so those rows test an
        // absent parameter, not an empty one.
        if (!address.isEmpty()) params.insert(QStringLiteral("address"), address);
        if (timeoutMs) params.insert(QStringLiteral("timeoutMs"), timeoutMs);
        const ParsedProbe parsed = parseDirectProbe(params);
        QCOMPARE(parsed.request.has_value(), accepted);
        if (!accepted) {
            // A refusal must come with an error text. The return is needed because the optional
            // holds no request to dereference below.
            QVERIFY(!parsed.error.isEmpty());
            return;
        }
        const DirectProbeRequest &r = *parsed.request;
        QCOMPARE(r.address, target);
        // The three-string arg() fills %2 to %4 in one pass and leaves %5 for the timeout.
        QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(r.port)
                     .arg(r.tls ? QStringLiteral("tls") : QStringLiteral("plain"), r.host,
                          QString::fromLatin1(r.target))
                     .arg(r.timeoutMs),
                 sent);
        // The GET carries the URL's host and path and fixed headers only.
        const QByteArray get = probeRequestText(r);
        QVERIFY(get.startsWith("GET " + r.target + " HTTP/1.1\r\nHost: " + r.host.toLatin1() + "\r\n"));
        QVERIFY(get.endsWith("Connection: close\r\n\r\n"));
        // Seven line ends are the request line, five headers and the closing blank line; a header
        // added to the GET changes this count.
        QCOMPARE(get.count("\r\n"), 7);
    }

    void statusLine_data() {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<int>("status"); // -2: wait for more
        QTest::newRow("204") << QByteArray("HTTP/1.1 204 No Content\r\n") << 204;
        QTest::newRow("302 with headers") << QByteArray("HTTP/1.0 302 Found\r\nLocation: /x\r\n") << 302;
        // The code could still become 200 or 204, so the parser must not decide before the line is
        // complete.
        QTest::newRow("incomplete") << QByteArray("HTTP/1.1 20") << -2;
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n") << -1;
        QTest::newRow("bad code") << QByteArray("HTTP/1.1 2x4 What\r\n") << -1;
        // With no line end in kMaxAnswerBytes bytes the result must be -1; asking for more would
        // let a peer keep the probe reading.
        QTest::newRow("endless first line") << QByteArray(kMaxAnswerBytes, 'a') << -1;
    }
    void statusLine() {
        QFETCH(QByteArray, received);
        QFETCH(int, status);
        // An empty optional means the line is incomplete and is mapped to -2, which keeps it apart
        // from the parser's own -1 for a bad answer.
        QCOMPARE(parseStatusLine(received).value_or(-2), status);
    }
};

QTEST_GUILESS_MAIN(TunnelDaemonProbeTest)
#include "tunnel_daemon_probe_test.moc"

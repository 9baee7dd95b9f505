// Counting failed recoveries of the Quelta tunnel: the seventh in a row
// raises one notification, then nothing until a success. Texts come from the
// English (or Spanish) file, with built-in English fallbacks.
#include "support/app_log_service.h"
#include "support/await.h"
#include "support/fakes.h"
#include "system/notification_service.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString kTitle = QStringLiteral("Quelta — Tunnel down");
const QString kBody = QStringLiteral("Could not recover the VPN connection.");

// Flattens the buffered entries tagged "Notification" into "level message" strings, so that one
// list comparison checks level, wording, order and the absence of extra entries. Both values go to
// a single arg() call, which substitutes them in one pass: a percent sign followed by a digit
// inside a message is not expanded again.
QStringList notificationLog() {
    QStringList out;
    for (const auto &e : AppLogService::getBuffer())
        if (e.tag == QLatin1String("Notification"))
            out.append(QStringLiteral("%1 %2").arg(logLevelName(e.level), e.message));
    return out;
}
} // namespace

class NotificationServiceTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before each test function and again before each data row. The service and
    // the log are reached through static calls, so without these resets a count left by one row,
    // such as the 6 of the first counting row, would carry over into the next.
    void init() {
        tp = std::make_unique<TestPlatform>();
        NotificationService::resetForTests();
        AppLogService::resetForTests();
    }
    // The service is reset while the fake platform is still alive. In the reverse order the static
    // service would for a moment outlive the fakes it was initialised with.
    void cleanup() {
        NotificationService::resetForTests();
        tp.reset();
    }

    void counting_data() {
        QTest::addColumn<QString>("events"); // F = failure, S = success
        QTest::addColumn<QString>("raised"); // per failure: 1 when that call raised it
        QTest::addColumn<int>("counterAfter");
        // Two runs of six are not added together: the success clears the first six, and the
        // counter ends at 6 instead of 12.
        QTest::newRow("6, success, 6: none") << "FFFFFFSFFFFFF"
                                             << "000000000000" << 6;
        QTest::newRow("7: exactly one") << "FFFFFFF"
                                        << "0000001" << 0;
        // Failures 8 to 12 neither raise nor count. The seventh set the counter back to 0 and it
        // stays there, so the row ends at 0 and not at 5.
        QTest::newRow("more failures stay quiet") << "FFFFFFFFFFFF"
                                                  << "000000100000" << 0;
        // Nine failures, a success, then seven more give 16 digits, because a success adds none.
        // The ones stand at failure 7 and failure 16, which is the seventh after the success.
        QTest::newRow("again after a success") << "FFFFFFFFFSFFFFFFF"
                                               << "0000001000000001" << 0;
        QTest::newRow("success at start") << "SFFF"
                                          << "000" << 3;
    }
    // Replays the event string one call at a time and builds a digit string from the results of
    // recordFailure(), so a notification raised one failure early or late shows up as a shifted
    // digit.
    void counting() {
        QFETCH(QString, events);
        QFETCH(QString, raised);
        QFETCH(int, counterAfter);
        test::await(NotificationService::init());
        QString got;
        for (QChar c : events) {
            if (c == 'S')
                NotificationService::recordSuccess();
            else
                got += test::await(NotificationService::recordFailure()) ? '1' : '0';
        }
        QCOMPARE(got, raised);
        // The return values and the notifier must agree: as many notifications were really shown
        // as calls claimed to have raised one.
        QCOMPARE(int(tp->notifier->shown.size()), int(raised.count('1')));
        QCOMPARE(NotificationService::counter(), counterAfter);
        // Counts and flags are kept per name. After the first row the default counter stands at 6
        // while this one must still read 0.
        QCOMPARE(NotificationService::counter("veldra"), 0);
        QCOMPARE(NotificationService::notified("invited"), false);
        for (const auto &n : tp->notifier->shown) {
            QCOMPARE(n.id, QStringLiteral("1001"));
            QCOMPARE(n.title, kTitle);
            QCOMPARE(n.body, kBody);
        }
    }

    // Single failures leave no entry under this tag. Three failures and a success log "3/7"; seven
    // failures log only the warning. The last success still logs, with "0/7", because the outage
    // is remembered by the notified flag after the counter has gone back to 0.
    void logEntries() {
        test::await(NotificationService::init());
        NotificationService::recordSuccess(); // nothing to end: no entry
        for (int i = 0; i < 3; ++i)
            test::await(NotificationService::recordFailure());
        NotificationService::recordSuccess();
        for (int i = 0; i < 7; ++i)
            test::await(NotificationService::recordFailure());
        NotificationService::recordSuccess();
        QCOMPARE(notificationLog(),
                 (QStringList{"info [quelta] conexión restaurada — contador reseteado (era 3/7)",
                              "warn [quelta] umbral alcanzado — notificación enviada, contador reseteado",
                              "info [quelta] conexión restaurada — contador reseteado (era 0/7)"}));
    }

    void languages_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("spanish");
        // Only "es" selects the Spanish text. Locales such as "de" or "fr" must give exactly the
        // English title and body.
        for (const char *l : {"de", "fr", "gl", "pt", "en", "ja"})
            QTest::newRow(l) << QString::fromLatin1(l) << false;
        QTest::newRow("es") << QStringLiteral("es") << true;
    }
    void languages() {
        QFETCH(QString, locale);
        QFETCH(bool, spanish);
        test::await(NotificationService::init());
        NotificationService::setLocale(locale);
        for (int i = 0; i < 7; ++i)
            test::await(NotificationService::recordFailure());
        QCOMPARE(tp->notifier->shown.size(), 1);
        const auto n = tp->notifier->shown[0];
        // The Spanish wording is not pinned, so a translation can be edited freely. Being
        // different from the English text and not empty is enough to show that neither the
        // fallback nor a blank was used.
        if (spanish) {
            QVERIFY(n.title != kTitle && !n.title.isEmpty());
            QVERIFY(n.body != kBody && !n.body.isEmpty());
        } else {
            QCOMPARE(n.title, kTitle);
            QCOMPARE(n.body, kBody);
        }
    }

    void brokenFilesUseTheFallbacks_data() {
        QTest::addColumn<QByteArray>("content"); // empty = file missing
        QTest::addColumn<QString>("title");
        QTest::newRow("missing") << QByteArray() << kTitle;
        QTest::newRow("not JSON") << QByteArray("{\"notifications\": ") << kTitle;
        QTest::newRow("a list") << QByteArray("[]") << kTitle;
        QTest::newRow("no notifications") << QByteArray(R"({"common": {}})") << kTitle;
        QTest::newRow("notifications not an object") << QByteArray(R"({"notifications": "x"})") << kTitle;
        QTest::newRow("title of the wrong type")
            << QByteArray(R"({"notifications": {"quelta_broken_title": 7}})") << kTitle;
        // Only the title is present here, and the test still expects the built-in body: the
        // fallback applies to each text separately, not to the file as a whole.
        QTest::newRow("own title") << QByteArray(R"({"notifications": {"quelta_broken_title": "Down!"}})")
                                   << "Down!";
    }
    void brokenFilesUseTheFallbacks() {
        QFETCH(QByteArray, content);
        QFETCH(QString, title);
        QTemporaryDir dir;
        // The inner block matters: QFile flushes and closes in its destructor, so the content is
        // on disk before the service is initialised. With empty content the directory exists but
        // holds no en.json.
        if (!content.isEmpty()) {
            QFile f(dir.filePath("en.json"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        // Set before init() and setLocale(), so both already work with the temporary directory.
        // QTemporaryDir::path() has no trailing slash, hence the one added here.
        NotificationService::setAssetDirForTests(dir.path() + "/");
        test::await(NotificationService::init());
        NotificationService::setLocale("en");
        for (int i = 0; i < 7; ++i)
            test::await(NotificationService::recordFailure());
        QCOMPARE(tp->notifier->shown.size(), 1);
        QCOMPARE(tp->notifier->shown[0].title, title);
        QCOMPARE(tp->notifier->shown[0].body, kBody);
    }

    // A notifier that fails still uses up the outage: the seventh call returns true, the flag is
    // set, and the eighth call returns false instead of trying again.
    void notifierFailureIsLoggedAndCounts() {
        tp->notifier->fail = true;
        test::await(NotificationService::init());
        bool raised = false;
        for (int i = 0; i < 7; ++i)
            raised = test::await(NotificationService::recordFailure());
        QVERIFY(raised);
        QVERIFY(NotificationService::notified());
        QCOMPARE(notificationLog().last(),
                 QStringLiteral("error Error al enviar notificación Windows — notifier failed"));
        QCOMPARE(test::await(NotificationService::recordFailure()), false); // still one outage
    }

    // The counter reads 0 because the seventh failure reset it, not because nothing was counted;
    // notified() being true tells the two cases apart.
    void beforeInitNothingIsShownButCountersMove() {
        for (int i = 0; i < 7; ++i)
            test::await(NotificationService::recordFailure());
        QVERIFY(!NotificationService::initialized());
        QVERIFY(NotificationService::notified());
        QCOMPARE(NotificationService::counter(), 0);
        QVERIFY(tp->notifier->shown.isEmpty());
    }

    // An unavailable notifier makes init() finish without marking the service initialised.
    // Counting goes on regardless, so the seventh failure still sets the flag though nothing is
    // shown.
    void unavailableNotifierLeavesItUninitialised() {
        tp->notifier->available = false;
        test::await(NotificationService::init());
        QVERIFY(!NotificationService::initialized());
        for (int i = 0; i < 7; ++i)
            test::await(NotificationService::recordFailure());
        QVERIFY(tp->notifier->shown.isEmpty());
        QVERIFY(NotificationService::notified());
    }

private:
    std::unique_ptr<TestPlatform> tp;
};

QTEST_GUILESS_MAIN(NotificationServiceTest)
#include "notification_service_test.moc"

/*
 * Exercises the tunnel log through its public calls and, beside them, through the raw list of JSON
 * texts it keeps in the preferences: writing, conversion to and from JSON, loading, the size
 * limit, a failed write and the change stream. The logger is static, so init() and cleanup() reset
 * it around each case and give the case its own TestPlatform, whose preferences a case can fill,
 * read or make fail. Many checks compare two views with opposite orders: entries() has the newest
 * entry first, the stored list has the oldest first.
 */
#include "support/await.h"
#include "support/fakes.h"
#include "tunnel/veldra_logger.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

using test::await;

class TunnelLoggerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestPlatform> m_platform;
    // Reads the preferences directly, bypassing the logger, so a case sees what was really
    // written. A missing key yields an empty list, the same as nothing stored.
    QStringList storedTexts() const {
        return m_platform->prefs->values.value(VeldraLogger::storageKey).toStringList();
    }
    // Text that is not JSON, or JSON that is not an object, gives an empty object, so a bad entry
    // shows up as a failed comparison on a missing value.
    static QJsonObject object(const QString &text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }
    // Both arguments go into the JSON unescaped, so they must hold no quotes or backslashes.
    static QString entryText(const QString &timestamp, const QString &message) {
        return QStringLiteral(
                   R"({"id":"x","timestamp":"%1","level":"info","tag":"vpn_service","message":"%2"})")
            .arg(timestamp, message);
    }

private slots:
    void init() {
        m_platform = std::make_unique<TestPlatform>();
        // Entries and the running number in the ids would otherwise carry over between cases, and
        // checks such as the `_1` suffix depend on a fresh start.
        VeldraLogger::resetForTests();
    }
    void cleanup() {
        // Done while the platform still exists; only then is the platform released.
        VeldraLogger::resetForTests();
        m_platform.reset();
    }

    void writesStructuredEntries() {
        // "zeta" is passed before "alpha" on purpose: an implementation that sorted the keys would
        // fail the check of the stored text below.
        await(VeldraLogger::warn("disconnect failed", {{"zeta", 1}, {"alpha", "a"}}, QString("boom"),
                                 std::nullopt));
        const auto entries = VeldraLogger::entries();
        QCOMPARE(entries.size(), 1);
        const VeldraLogEntry &e = entries.first();
        // The part after the underscore is a running number, 1 for the first entry after a reset.
        QVERIFY2(QRegularExpression("^\\d{16}_1$").match(e.id).hasMatch(), qPrintable(e.id));
        QCOMPARE(e.level, VeldraLogLevel::warn);
        QCOMPARE(e.tag, QStringLiteral("vpn_service"));
        QCOMPARE(e.error, QString("boom"));
        QCOMPARE(e.stackTrace, std::nullopt);
        QVERIFY(qAbs(e.timestamp.msecsTo(QDateTime::currentDateTime())) < 5000);
        // The stored text keeps the data keys in the order they were written.
        QCOMPARE(storedTexts().size(), 1);
        // Compared as raw text because a parsed QJsonObject sorts its keys and would hide the
        // order.
        QVERIFY2(storedTexts().first().contains(R"("data":{"zeta":1,"alpha":"a"})"),
                 qPrintable(storedTexts().first()));
    }

    void toJsonWritesEveryMemberInOrder_data() {
        QTest::addColumn<int>("micros");
        QTest::addColumn<bool>("withDetails");
        QTest::addColumn<QString>("expected");
        // With no microseconds the fraction has three digits (.010); the next row's 5 microseconds
        // extend it to six (.010005).
        QTest::newRow("bare entry: nulls written")
            << 0 << false
            << R"({"id":"1_1","timestamp":"2024-05-06T07:08:09.010","level":"debug","tag":"vpn_service",)"
               "\"message\":\"hi \\\"you\\\"\",\"error\":null,\"stackTrace\":null,\"data\":null}";
        QTest::newRow("microseconds and details")
            << 5 << true
            << R"({"id":"1_1","timestamp":"2024-05-06T07:08:09.010005","level":"debug","tag":"vpn_service",)"
               "\"message\":\"hi "
               "\\\"you\\\"\",\"error\":\"e\",\"stackTrace\":\"s\",\"data\":{\"port\":51820,\"ip\":null}}";
    }
    void toJsonWritesEveryMemberInOrder() {
        QFETCH(int, micros);
        QFETCH(bool, withDetails);
        QFETCH(QString, expected);
        VeldraLogEntry e;
        e.id = "1_1";
        e.timestamp = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 10));
        // QDateTime holds only milliseconds, so the three digits below them are kept in a separate
        // field: 10 ms and 5 µs make .010005.
        e.timestampMicros = micros;
        e.level = VeldraLogLevel::debug;
        e.tag = "vpn_service";
        e.message = "hi \"you\"";
        if (withDetails) {
            e.error = "e";
            e.stackTrace = "s";
            // An invalid QVariant must be written as a JSON null under its key, not dropped.
            e.data = VeldraLogData{{"port", 51820}, {"ip", QVariant()}};
        }
        QCOMPARE(e.toJson(), expected);
        // Reading it back gives the same entry (the data keys come back sorted).
        VeldraLogEntry back = VeldraLogEntry::fromJson(object(e.toJson()));
        if (withDetails) {
            QCOMPARE(back.dataValue("port").toInt(), 51820);
            QVERIFY(back.dataValue("ip").isNull());
            // The values were checked one by one above; putting the original data back takes the
            // key order out of the comparison of the whole entry.
            back.data = e.data;
        }
        QCOMPARE(back, e);
    }

    // Each row gives the fallbacks expected for missing or unusable members: level info, tag
    // "app", empty id and message, no error or data, and the current time.
    void fromJsonIsLenient_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<VeldraLogLevel>("level");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<bool>("hasData");
        QTest::addColumn<bool>("timestampIsNow");
        QTest::newRow("empty object") << "{}" << VeldraLogLevel::info << ""
                                      << "app"
                                      << "" << false << false << true;
        QTest::newRow("unknown level")
            << R"({"level":"fatal","timestamp":"2024-01-01T00:00:00"})" << VeldraLogLevel::info << ""
            << "app"
            << "" << false << false << false;
        QTest::newRow("level is case-sensitive") << R"({"level":"ERROR"})" << VeldraLogLevel::info << ""
                                                 << "app"
                                                 << "" << false << false << true;
        QTest::newRow("unparsable timestamp")
            << R"({"level":"warn","timestamp":"yesterday"})" << VeldraLogLevel::warn << ""
            << "app"
            << "" << false << false << true;
        QTest::newRow("nulls") << R"({"id":null,"tag":null,"error":null,"stackTrace":null,"data":null})"
                               << VeldraLogLevel::info << ""
                               << "app"
                               << "" << false << false << true;
        // The array is dropped as data, while the valid members beside it are still read.
        QTest::newRow("data not a map")
            << R"({"level":"error","id":"7_3","data":[1,2],"error":"x"})" << VeldraLogLevel::error << "7_3"
            << "app"
            << "" << true << false << true;
        QTest::newRow("full")
            << R"({"id":"1_2","timestamp":"2024-01-01T10:00:00.5","level":"debug","tag":"t",)"
               R"("message":"m","error":"e","stackTrace":"s","data":{"k":"v"}})"
            << VeldraLogLevel::debug << "1_2"
            << "t"
            << "m" << true << true << false;
    }
    void fromJsonIsLenient() {
        QFETCH(QString, json);
        QFETCH(bool, hasError);
        QFETCH(bool, hasData);
        QFETCH(bool, timestampIsNow);
        const VeldraLogEntry e = VeldraLogEntry::fromJson(object(json));
        // QTEST compares with the row's column of that name, which is why these four columns are
        // not fetched above.
        QTEST(e.level, "level");
        QTEST(e.id, "id");
        QTEST(e.tag, "tag");
        QTEST(e.message, "message");
        QCOMPARE(e.error.has_value(), hasError);
        QCOMPARE(e.data.has_value(), hasData);
        QVERIFY(e.timestamp.isValid());
        // Both directions are checked: a fallback time lies within a minute of now, while a time
        // given by the row is from 2024 and must not.
        QCOMPARE(qAbs(e.timestamp.secsTo(QDateTime::currentDateTime())) < 60, timestampIsNow);
    }

    // A stored time with any number of fraction digits, "." or ",", and an
    // offset or none: milliseconds into the time, the next three digits apart.
    void timestampFractions_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("whole");
        QTest::addColumn<int>("ms");
        QTest::addColumn<int>("micros");
        // The surrounding spaces are part of the case: they must not stop the time from being
        // read.
        QTest::newRow("none") << " 2024-05-06T07:08:09 "
                              << "2024-05-06T07:08:09" << 0 << 0;
        QTest::newRow("one digit") << "2024-05-06T07:08:09.5"
                                   << "2024-05-06T07:08:09" << 500 << 0;
        QTest::newRow("comma") << "2024-05-06T07:08:09,25"
                               << "2024-05-06T07:08:09" << 250 << 0;
        QTest::newRow("microseconds") << "2024-05-06T07:08:09.010005"
                                      << "2024-05-06T07:08:09" << 10 << 5;
        // .123456789 splits into 123 ms and 456 µs; the last three digits are cut off, not
        // rounded.
        QTest::newRow("nanoseconds, UTC") << "2024-05-06T07:08:09.123456789Z"
                                          << "2024-05-06T07:08:09Z" << 123 << 456;
        QTest::newRow("offset") << "2024-05-06T07:08:09.5+02:00"
                                << "2024-05-06T07:08:09+02:00" << 500 << 0;
    }
    void timestampFractions() {
        QFETCH(QString, text);
        QFETCH(QString, whole);
        QFETCH(int, ms);
        const VeldraLogEntry e = VeldraLogEntry::fromJson(object(entryText(text, "m")));
        // Qt parses the text without its fraction and the milliseconds are added separately, so
        // the expected value does not rest on the fraction parsing under test. The offset row, for
        // example, means 05:08:09.500 UTC.
        QCOMPARE(e.timestamp, QDateTime::fromString(whole, Qt::ISODate).addMSecs(ms).toLocalTime());
        QTEST(e.timestampMicros, "micros");
    }

    void loadingSkipsUnreadableEntriesAndSortsByTime() {
        // Seven texts, two of them unreadable ("not json" and the array), so five entries remain.
        // The one without a time gets the current time and therefore sorts last.
        m_platform->prefs->values.insert(VeldraLogger::storageKey,
                                         QStringList{entryText("2024-01-02T00:00:00.000", "b"), "not json",
                                                     "[1,2]", entryText("2024-01-01T00:00:00.000", "a"),
                                                     R"({"message":"no time","level":"fatal"})",
                                                     entryText("2024-01-02T00:00:00.000", "b2"),
                                                     entryText("2024-01-01T00:00:00.000002", "a2")});
        await(VeldraLogger::ensureInitialized());
        QStringList oldestFirst;
        const auto entries = VeldraLogger::entries();
        for (auto it = entries.crbegin(); it != entries.crend(); ++it)
            oldestFirst << it->message;
        // Equal times keep their stored order; microseconds count.
        QCOMPARE(oldestFirst, (QStringList{"a", "a2", "b", "b2", "no time"}));
        // The newest entry is "no time", whose unknown level "fatal" has become info.
        QCOMPARE(entries.first().level, VeldraLogLevel::info);
        // Loaded once: a changed store is not read again.
        m_platform->prefs->values.insert(VeldraLogger::storageKey, QStringList{});
        await(VeldraLogger::ensureInitialized());
        QCOMPARE(VeldraLogger::entries().size(), 5);
        // The next write stores the loaded entries with the new one, unreadable ones gone.
        await(VeldraLogger::info("c"));
        // Five loaded entries plus the new one: a write replaces the stored list with the whole
        // log in memory, so emptying the store above loses nothing.
        QCOMPARE(storedTexts().size(), 6);
        QCOMPARE(object(storedTexts().last()).value("message").toString(), QStringLiteral("c"));
        // Numbering continues after the five loaded entries.
        QVERIFY(VeldraLogger::entries().first().id.endsWith("_6"));
    }

    void keepsTheNewest1500() {
        // One more than the limit, so exactly the oldest entry, "1", must go from both the store
        // and memory.
        for (int i = 1; i <= 1501; ++i)
            await(VeldraLogger::debug(QString::number(i)));
        const QStringList texts = storedTexts();
        QCOMPARE(texts.size(), 1500);
        QCOMPARE(object(texts.first()).value("message").toString(), QStringLiteral("2"));
        QCOMPARE(object(texts.last()).value("message").toString(), QStringLiteral("1501"));
        const auto entries = VeldraLogger::entries();
        QCOMPARE(entries.size(), 1500);
        QCOMPARE(entries.first().message, QStringLiteral("1501"));
        // The number in the id keeps counting past the limit; it is not the length of the list.
        QVERIFY(entries.first().id.endsWith("_1501"));
        QCOMPARE(entries.last().message, QStringLiteral("2"));
    }

    void failedStoreKeepsTheEntryForTheNextWrite() {
        m_platform->prefs->failWrites = true;
        // The failed write must not surface as an exception here, since a log call has to leave
        // its caller undisturbed.
        await(VeldraLogger::error("first", {}, QString("e")));
        QVERIFY(storedTexts().isEmpty());
        m_platform->prefs->failWrites = false;
        await(VeldraLogger::info("second"));
        // The second write stores the whole log, which brings in "first" without a retry of its
        // own.
        QCOMPARE(storedTexts().size(), 2);
        QCOMPARE(object(storedTexts().first()).value("message").toString(), QStringLiteral("first"));
    }

    void streamPublishesNewestFirstAfterTheCall() {
        QList<QStringList> events;
        auto sub = VeldraLogger::stream().listen([&](const QList<VeldraLogEntry> &list) {
            QStringList messages;
            for (const auto &e : list)
                messages << e.message;
            events << messages;
        });
        await(VeldraLogger::info("one"));
        await(VeldraLogger::info("two"));
        // At least one of the three events must still be pending when the last call returns.
        QVERIFY(events.isEmpty() || events.size() < 3); // told on a later turn
        QTRY_COMPARE(events.size(), 3);                 // load, one, two
        // Each event carries the complete list at that point, not just the new entry; the first is
        // empty because nothing was stored to load.
        QCOMPARE(events, (QList<QStringList>{{}, {"one"}, {"two", "one"}}));
    }
};

// Supplies a QCoreApplication without a GUI, whose event loop the delayed stream events need.
QTEST_GUILESS_MAIN(TunnelLoggerTest)
#include "tunnel_logger_test.moc"

// The preferences file: every type survives a reload, "absent" means missing
// or empty text, a damaged file never takes the program down, and coalesced
// writes still reach the disk.
#include "core/file_preferences_store.h"
#include "support/await.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// A reload is imitated by opening a second store on the same path, so a value that passes has come
// from the disk and not from the first store's memory.
class CorePrefsTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test and each data row. Assigning the new directory deletes
    // the former one with its files, so no row sees another's leftovers. "sub/dir" is not created
    // here: the store has to make the missing parents itself.
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        path = dir->filePath("sub/dir/preferences.dat");
    }

    void everyTypeSurvivesAReload() {
        // The empty item and the non-ASCII text catch an encoding that drops blanks or narrows
        // characters.
        const QStringList list{"veldra", "", "ñandú €", "quelta"};
        {
            // The braces end this store before the second one opens the path. With both alive,
            // nothing here would have forced the write yet.
            FilePreferencesStore store(path);
            store.setString("text", "héllo\nworld");
            store.setString("empty", "");
            store.setBool("yes", true);
            store.setBool("no", false);
            // This is 2^53 + 1, the first positive integer a double cannot hold. Stored through a
            // double it would come back as 9007199254740992 and the comparison below would fail.
            store.setInt("big", Q_INT64_C(9007199254740993));
            store.setInt("negative", -15);
            store.setStringList("list", list);
            store.setStringList("empty_list", {});
            store.setString("gone", "x");
            store.remove("gone");
        } // the destructor writes what is pending
        FilePreferencesStore reloaded(path);
        QCOMPARE(reloaded.getString("text"), std::optional<QString>("héllo\nworld"));
        QCOMPARE(reloaded.getBool("yes"), std::optional<bool>(true));
        QCOMPARE(reloaded.getBool("no"), std::optional<bool>(false));
        QCOMPARE(reloaded.getInt("big"), std::optional<qint64>(Q_INT64_C(9007199254740993)));
        QCOMPARE(reloaded.getInt("negative"), std::optional<qint64>(-15));
        QCOMPARE(reloaded.getStringList("list"), std::optional<QStringList>(list));
        // Unlike an empty text, an empty list reads as present: the optional has a value, and that
        // value has no items.
        QCOMPARE(reloaded.getStringList("empty_list"), std::optional<QStringList>(QStringList()));
        QVERIFY(!reloaded.contains("gone"));
        // An empty text is kept but reads as absent.
        QVERIFY(reloaded.contains("empty"));
        QCOMPARE(reloaded.getString("empty"), std::nullopt);
    }

    void wrongTypeOrMissingReadsAsAbsent_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("missing") << "nothing";
        QTest::newRow("text asked as others") << "text";
        QTest::newRow("bool asked as others") << "flag";
        QTest::newRow("list asked as others") << "list";
    }
    void wrongTypeOrMissingReadsAsAbsent() {
        QFETCH(QString, key);
        MemoryPreferencesStore store;
        // "1" could be parsed as a number or a bool, so this also shows that the getters do not
        // convert between types.
        store.setString("text", "1");
        store.setBool("flag", true);
        store.setStringList("list", {"a"});
        // The getter that matches the key's own type is skipped. getInt has no such guard because
        // no key here holds an integer, and "nothing" goes through all four.
        if (key != "text") QCOMPARE(store.getString(key), std::nullopt);
        if (key != "flag") QCOMPARE(store.getBool(key), std::nullopt);
        QCOMPARE(store.getInt(key), std::nullopt);
        if (key != "list") QCOMPARE(store.getStringList(key), std::nullopt);
    }

    void damagedFileGivesAnEmptyStore_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("truncateTo"); // -1: write `content`; else cut a valid file
        QTest::newRow("empty file") << QByteArray() << -1;
        // The length is passed because the data starts with a zero byte: read as a C string it
        // would end there and repeat the empty-file row.
        QTest::newRow("random bytes") << QByteArray("\x00\xff\x13garbage-garbage", 18) << -1;
        QTest::newRow("text file") << QByteArray("auth_token=abc\n") << -1;
        QTest::newRow("right magic, unknown version") << QByteArray("QPRF\x00\x00\x00\x63", 8) << -1;
        QTest::newRow("valid file cut short") << QByteArray() << 40;
    }
    void damagedFileGivesAnEmptyStore() {
        QFETCH(QByteArray, content);
        QFETCH(int, truncateTo);
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (truncateTo >= 0) {
            {
                // This store must be gone before the file is cut, since its destructor writes what
                // is pending and would undo the damage.
                FilePreferencesStore store(path);
                for (int i = 0; i < 20; ++i)
                    store.setString(QStringLiteral("key_%1").arg(i), QString(50, QLatin1Char('v')));
            }
            QFile f(path);
            // ReadWrite keeps the content. WriteOnly would empty the file first, and the resize
            // would then pad it with zeros instead of cutting valid data.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.resize(truncateTo));
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        FilePreferencesStore store(path);
        QVERIFY(!store.contains("key_0"));
        QCOMPARE(store.getString("auth_token"), std::nullopt);
        // Damaged is not new: the profile ran before (its keyring may hold a session).
        QVERIFY(!store.takeStartedEmpty());
        // The store works again and replaces the damaged file.
        store.setString("fresh", "yes");
        // The store is still alive when the next one opens the file, so the write has to be forced
        // here.
        QVERIFY(store.flush());
        FilePreferencesStore reloaded(path);
        QCOMPARE(reloaded.getString("fresh"), std::optional<QString>("yes"));
    }

    // Only a profile without either file is new, and it says so once.
    void startedEmptyOnlyWithoutFiles_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("startedEmpty");
        QTest::newRow("no file") << QStringList() << true;
        QTest::newRow("base file") << QStringList{""} << false;
        QTest::newRow("journal left alone") << QStringList{".journal"} << false;
    }
    void startedEmptyOnlyWithoutFiles() {
        QFETCH(QStringList, files);
        QFETCH(bool, startedEmpty);
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The files are created with no content: their presence alone decides the answer. The
        // suffix "" gives the base path itself.
        for (const QString &suffix : files) {
            QFile f(path + suffix);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        FilePreferencesStore store(path);
        QCOMPARE(store.takeStartedEmpty(), startedEmpty);
        QVERIFY(!store.takeStartedEmpty());
    }

    void burstOfWritesReachesDiskOnTheNextTurn() {
        FilePreferencesStore writer(path);
        for (int i = 0; i < 200; ++i)
            writer.setInt(QStringLiteral("n%1").arg(i), i);
        test::spin(50); // one turn of the event loop, the writer still alive
        // The writer has not been destroyed or flushed, so these values can only have been written
        // from the event loop.
        FilePreferencesStore reader(path);
        QCOMPARE(reader.getInt("n0"), std::optional<qint64>(0));
        QCOMPARE(reader.getInt("n199"), std::optional<qint64>(199));

        writer.setString("late", "value");
        QVERIFY(writer.flush());
        FilePreferencesStore reader2(path);
        QCOMPARE(reader2.getString("late"), std::optional<QString>("value"));
        // The owner may read the file and other users may not; the group's rights are not checked.
        QVERIFY(QFile::permissions(path) & QFileDevice::ReadOwner);
        QVERIFY(!(QFile::permissions(path) & QFileDevice::ReadOther));
    }

    void unwritablePathFailsWithoutLosingMemory() {
        // A plain file stands where the store needs a directory, so the path below it cannot be
        // created.
        QFile blocker(dir->filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        FilePreferencesStore store(dir->filePath("blocker/preferences.dat"));
        store.setString("k", "v");
        QVERIFY(!store.flush());
        QCOMPARE(store.getString("k"), std::optional<QString>("v"));
    }

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
};

QTEST_GUILESS_MAIN(CorePrefsTest)
#include "core_prefs_test.moc"

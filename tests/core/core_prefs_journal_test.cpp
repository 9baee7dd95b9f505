#include "core/file_preferences_store.h"
#include "support/prefs_file_format.h"

#include <QDataStream>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>

// The preferences file's journal: whatever sequence of writes, flushes,
// crashes and restarts, a reopened store holds what was flushed last, and a
// damaged or stale journal never corrupts it.
class CorePrefsJournalTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;

    static QVariantMap contents(const FilePreferencesStore &store, const QStringList &keys) {
        QVariantMap m;
        for (const QString &k : keys)
            if (auto v = store.value(k)) m.insert(k, *v);
        return m;
    }
    // The files as a crash right now would leave them (no exit compaction).
    QString crashCopy(const QString &name) {
        const QString dir = m_dir->filePath(name);
        QDir().mkpath(dir);
        const QString copy = dir + "/preferences.dat";
        QFile::remove(copy);
        QFile::remove(copy + ".journal");
        QFile::copy(m_path, copy);
        QFile::copy(m_path + ".journal", copy + ".journal");
        return copy;
    }
    static qint64 size(const QString &file) { return QFileInfo(file).size(); }
    // The largest the process's address space has been (VmPeak), in kB.
    static qint64 peakAddressSpaceKb() {
        QFile status("/proc/self/status");
        if (!status.open(QIODevice::ReadOnly)) return -1;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmPeak:")) return line.mid(7).trimmed().split(' ').value(0).toLongLong();
        return -1;
    }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_path = m_dir->filePath("preferences.dat");
    }

    void randomWritesSurviveCrashesAndRestarts_data() {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 2u, 3u, 4u})
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }
    void randomWritesSurviveCrashesAndRestarts() {
        QFETCH(quint32, seed);
        QRandomGenerator rng(seed);
        const QStringList keys{"log", "list", "text", "flag", "number"};
        QVariantMap model;   // what the program wrote
        QVariantMap flushed; // what the last flush made durable
        auto store = std::make_unique<FilePreferencesStore>(m_path);
        int logCounter = 0;
        for (int step = 0; step < 1500; ++step) {
            const QString key = keys[rng.bounded(keys.size())];
            QVariant v;
            switch (rng.bounded(10)) {
            case 0:
                store->remove(key);
                model.remove(key);
                break;
            case 1:
                v = QStringLiteral("text %1").arg(step);
                break;
            case 2:
                v = rng.bounded(2) == 1;
                break;
            case 3:
                v = qint64(rng.generate64());
                break;
            case 4: { // a list rewritten as a whole
                QStringList l;
                for (int i = rng.bounded(5); i > 0; --i)
                    l << QStringLiteral("item %1").arg(rng.bounded(100));
                v = l;
                break;
            }
            default: { // the tunnel log's pattern: drop the oldest, append the newest
                QStringList l = model.value(key).toStringList();
                l << QString(200, QChar(u'a' + logCounter % 26)) + QString::number(logCounter);
                ++logCounter;
                while (l.size() > 40)
                    l.removeFirst();
                v = l;
                break;
            }
            }
            if (v.isValid()) {
                store->setValue(key, v);
                model.insert(key, v);
            }
            const quint32 what = rng.bounded(100);
            if (what < 30) {
                QVERIFY(store->flush());
                flushed = model;
            }
            if (what == 98) { // crash: the files as they are, nothing more written
                QVERIFY(store->flush());
                flushed = model;
                FilePreferencesStore afterCrash(crashCopy(QStringLiteral("crash%1").arg(step)));
                QCOMPARE(contents(afterCrash, keys), flushed);
            }
            if (what == 99) { // clean restart
                store.reset();
                flushed = model;
                store = std::make_unique<FilePreferencesStore>(m_path);
                QCOMPARE(contents(*store, keys), flushed);
            }
        }
        store.reset();
        FilePreferencesStore reopened(m_path);
        QCOMPARE(contents(reopened, keys), model);
    }

    // The log's pattern appends only the new entry to the journal, and the
    // journal is folded into the base file once it outgrows it.
    void listEditsStaySmallAndTheJournalIsFolded() {
        FilePreferencesStore store(m_path);
        QStringList log;
        for (int i = 0; i < 1500; ++i)
            log << QStringLiteral("{\"message\":\"entry %1\",\"padding\":\"%2\"}")
                       .arg(i)
                       .arg(QString(200, 'x'));
        store.setStringList("log", log);
        QVERIFY(store.flush());
        const qint64 base = size(m_path);
        const qint64 journalBefore = size(store.journalPath());

        log.removeFirst();
        log << "newest";
        store.setStringList("log", log);
        QVERIFY(store.flush());
        QVERIFY2(size(store.journalPath()) - journalBefore < 200,
                 qPrintable(QString::number(size(store.journalPath()) - journalBefore)));
        QCOMPARE(size(m_path), base);

        qint64 largest = 0;
        for (int i = 0; i < 3000; ++i) {
            log.removeFirst();
            log << QStringLiteral("entry %1 %2").arg(i).arg(QString(300, 'y'));
            store.setStringList("log", log);
            QVERIFY(store.flush());
            largest = std::max(largest, size(store.journalPath()));
        }
        QVERIFY(largest <= std::max<qint64>(512 * 1024, size(m_path)) + 1024);
        FilePreferencesStore reopened(crashCopy("folded"));
        QCOMPARE(reopened.getStringList("log"), std::optional<QStringList>(log));
    }

    void damagedJournalTailIsIgnored_data() {
        QTest::addColumn<int>("cut");         // bytes cut from the end of the journal
        QTest::addColumn<QByteArray>("junk"); // bytes appended after that
        QTest::addColumn<bool>("thirdKept");
        QTest::newRow("last record cut short") << 7 << QByteArray() << false;
        QTest::newRow("garbage after the records") << 0 << QByteArray("\x51\x50\x52\x52garbage", 11) << true;
        QTest::newRow("flipped byte in the last record") << 1 << QByteArray("!") << false;
    }
    void damagedJournalTailIsIgnored() {
        QFETCH(int, cut);
        QFETCH(QByteArray, junk);
        QFETCH(bool, thirdKept);
        {
            FilePreferencesStore store(m_path);
            store.setString("first", "1");
            QVERIFY(store.flush()); // base file
            store.setString("second", "2");
            QVERIFY(store.flush()); // journal record
            store.setString("third", "3");
            QVERIFY(store.flush()); // journal record, to be damaged
            const QString copy = crashCopy("damaged");
            QFile j(copy + ".journal");
            QVERIFY(j.open(QIODevice::ReadWrite));
            QVERIFY(j.resize(j.size() - cut));
            j.seek(j.size());
            j.write(junk);
            m_path = copy;
        }
        {
            FilePreferencesStore store(m_path);
            QCOMPARE(store.getString("second"), std::optional<QString>("2"));
            QCOMPARE(store.getString("third"), thirdKept ? std::optional<QString>("3") : std::nullopt);
            // Later writes are not lost behind the damaged record.
            store.setString("fourth", "4");
            QVERIFY(store.flush());
            FilePreferencesStore afterCrash(crashCopy("after"));
            QCOMPARE(afterCrash.getString("second"), std::optional<QString>("2"));
            QCOMPARE(afterCrash.getString("fourth"), std::optional<QString>("4"));
        }
    }

    // A crash between writing a new base file and starting its journal
    // leaves the old journal: replaying it again would drop list entries twice.
    void journalOfAnOlderBaseIsNotReplayed() {
        FilePreferencesStore store(m_path);
        store.setStringList("log", {"a", "b", "c"});
        QVERIFY(store.flush());
        store.setStringList("log", {"b", "c", "d"});
        QVERIFY(store.flush());
        QFile old(store.journalPath());
        QVERIFY(old.open(QIODevice::ReadOnly));
        const QByteArray oldJournal = old.readAll();
        old.close();
        // A fresh base through a restart (the exit folds the journal in).
        {
            FilePreferencesStore restarted(crashCopy("restart"));
            restarted.setString("x", "y");
            QVERIFY(restarted.flush());
        }
        const QString dir = m_dir->filePath("restart");
        QFile j(dir + "/preferences.dat.journal");
        QVERIFY(j.open(QIODevice::WriteOnly | QIODevice::Truncate));
        j.write(oldJournal);
        j.close();
        FilePreferencesStore reopened(dir + "/preferences.dat");
        QCOMPARE(reopened.getStringList("log"), std::optional<QStringList>(QStringList{"b", "c", "d"}));
        QCOMPARE(reopened.getString("x"), std::optional<QString>("y"));
    }

    // A damaged length in either file is refused before anything is
    // allocated for it: the loader must not reserve gigabytes for a list
    // count the file cannot hold. The figure watched is the process's peak
    // address space (what a reservation takes even when it is never used).
    void damagedLengthsAreRefusedBeforeAllocating_data() {
        QTest::addColumn<QByteArray>("base");    // the base file after its header
        QTest::addColumn<QByteArray>("journal"); // one journal record's payload (none when empty)
        QTest::addColumn<QStringList>("kept");   // keys that load
        const auto bytes = [](auto... fields) { return prefs_file::stream(fields...); };
        const QByteArray flag = bytes(QString("flag"), QVariant(true));
        // A map of one entry, "log", a text list of 0x08000000 entries (3 GB of QString).
        const QByteArray hugeList = bytes(QString("log"), quint32(QMetaType::QStringList), qint8(0),
                                          quint32(0x08000000), QString("a"));
        const QByteArray hugeText =
            bytes(QString("log"), quint32(QMetaType::QString), qint8(0), quint32(0x7ffffffe));
        const QByteArray sound = bytes(quint32(1)) + flag;
        QTest::newRow("list count in the base file")
            << bytes(quint32(2)) + flag + hugeList << QByteArray() << QStringList();
        QTest::newRow("text length in the base file")
            << bytes(quint32(2)) + flag + hugeText << QByteArray() << QStringList();
        QTest::newRow("map count in the base file")
            << bytes(quint32(0x7fffffff)) + flag << QByteArray() << QStringList();
        QTest::newRow("list count in a journal value")
            << sound << bytes(quint8(1)) + hugeList << QStringList{"flag"};
        QTest::newRow("list count in a journal list edit")
            << sound << bytes(quint8(3), QString("flag"), qint32(0), quint32(0x08000000), QString("a"))
            << QStringList{"flag"};
        QTest::newRow("type the store never writes")
            << sound
            << bytes(quint8(1), QString("poly"), quint32(QMetaType::QPolygon), qint8(0), quint32(0x08000000))
            << QStringList{"flag"};
    }
    void damagedLengthsAreRefusedBeforeAllocating() {
        QFETCH(QByteArray, base);
        QFETCH(QByteArray, journal);
        QFETCH(QStringList, kept);
        const quint64 generation = 42;
        {
            QFile f(m_path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QDataStream out(&f);
            out.setVersion(QDataStream::Qt_6_4);
            out << prefs_file::kMagic << prefs_file::kVersion << generation;
            out.writeRawData(base.constData(), int(base.size()));
        }
        if (!journal.isEmpty()) {
            QFile f(m_path + ".journal");
            QVERIFY(f.open(QIODevice::WriteOnly));
            QDataStream out(&f);
            out.setVersion(QDataStream::Qt_6_4);
            out << prefs_file::kJournalMagic << prefs_file::kVersion << generation;
            out << prefs_file::kRecordMagic << quint32(journal.size()) << prefs_file::crc32(journal);
            out.writeRawData(journal.constData(), int(journal.size()));
        }
        // Loaded in a child process: the peak only ever grows, so each row
        // needs a process that has not loaded a damaged file yet.
        int pipeFds[2];
        QCOMPARE(pipe(pipeFds), 0);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            const qint64 before = peakAddressSpaceKb();
            QStringList loaded;
            {
                FilePreferencesStore store(m_path);
                for (const char *k : {"flag", "log", "poly"})
                    if (store.contains(k)) loaded << k;
            }
            const QByteArray report =
                QByteArray::number((peakAddressSpaceKb() - before) / 1024) + ' ' + loaded.join(',').toUtf8();
            (void)!write(pipeFds[1], report.constData(), size_t(report.size()));
            _exit(before > 0 ? 0 : 1);
        }
        close(pipeFds[1]);
        QByteArray report;
        char buf[256];
        for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;)
            report.append(buf, n);
        close(pipeFds[0]);
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, report.constData());
        const QList<QByteArray> fields = report.split(' ');
        QCOMPARE(QString::fromUtf8(fields.value(1)).split(',', Qt::SkipEmptyParts), kept);
        const qint64 grownMb = fields.value(0).toLongLong();
        QVERIFY2(grownMb < 256, qPrintable(QStringLiteral("the address space grew by %1 MB").arg(grownMb)));
    }

    void fileOfTheFirstVersionIsRead() {
        {
            QFile f(m_path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QDataStream out(&f);
            out.setVersion(QDataStream::Qt_6_4);
            out << quint32(0x51505246) << quint32(1) << QVariantMap{{"auth_user", "ana"}, {"n", qint64(3)}};
        }
        {
            FilePreferencesStore store(m_path);
            QCOMPARE(store.getString("auth_user"), std::optional<QString>("ana"));
            store.setInt("n", 4);
            QVERIFY(store.flush());
        }
        FilePreferencesStore reopened(m_path);
        QCOMPARE(reopened.getString("auth_user"), std::optional<QString>("ana"));
        QCOMPARE(reopened.getInt("n"), std::optional<qint64>(4));
    }
};

QTEST_GUILESS_MAIN(CorePrefsJournalTest)
#include "core_prefs_journal_test.moc"

// Who may talk to quelta-tunneld: the helper decides from the kernel's
// credentials of the connecting process (SO_PEERCRED / SO_PEERGROUPS), not
// only from the socket file's permissions. The peers are the query command
// run under other identities with setpriv.

#include "support/tunnel_e2e_fixture.h"

#include <QTest>

#include <sys/stat.h>

using namespace e2e;

namespace {
// Starts the helper with different access options and queries it under different identities, then
// compares the replies, the helper's log and the socket file's owner and mode. One topology and
// one Helper object serve the whole run; each case calls start() again with its own options before
// it queries. The command prefix built by as() decides which uid and groups the query process has
// when it connects.
const QString kNobody = QStringLiteral("65534");
// Ids stay decimal text because they go into command lines and are converted with toUInt() to
// compare with the socket's owner and group.
const QString kAccessGroup = QStringLiteral("4242");
const QString kAccessRefused = QStringLiteral("not authorised");

// Returns a command prefix: as("65534", "65534", "4242") gives setpriv --reuid=65534 --regid=65534
// --groups=4242. Without groups the list is cleared explicitly, so the peer can't keep
// supplementary groups inherited from the test's process.
QStringList as(const QString &uid, const QString &gid, const QString &groups) {
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid=") + uid, QStringLiteral("--regid=") + gid,
            groups.isEmpty() ? QStringLiteral("--clear-groups") : QStringLiteral("--groups=") + groups};
}
} // namespace

class TunnelE2eAccessTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        const QString missing = missingPrerequisite();
        if (!missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("tunnel end-to-end tests skipped: ") + missing));
        // Sweeps before this run's topology exists, since both use the tag "qa".
        Topology::sweepAbandoned(QStringLiteral("qa"));
        m_topo = std::make_unique<Topology>(QStringLiteral("qa"));
        QVERIFY(m_topo->up());
        m_helper = std::make_unique<Helper>(*m_topo);
    }

    void cleanupTestCase() {
        // The helper was built on *m_topo, so it is stopped and destroyed before the topology is
        // taken down. The null checks cover a skipped or failed initTestCase().
        if (m_helper) m_helper->stop();
        m_helper.reset();
        if (m_topo) m_topo->down();
        m_topo.reset();
    }

    void peers_data() {
        QTest::addColumn<QStringList>("helperArgs");
        QTest::addColumn<QStringList>("peer");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("root") << QStringList{} << QStringList{} << true;
        QTest::newRow("nobody, not configured") << QStringList{} << as(kNobody, kNobody, {}) << false;
        QTest::newRow("nobody, configured by uid")
            << QStringList{QStringLiteral("--allow-uid"), kNobody} << as(kNobody, kNobody, {}) << true;
        // The peer's primary group is still 65534 and 4242 is only supplementary, so a check of
        // the primary gid alone would fail this row.
        QTest::newRow("member of the configured group")
            << QStringList{QStringLiteral("--allow-gid"), kAccessGroup} << as(kNobody, kNobody, kAccessGroup)
            << true;
        QTest::newRow("member of another group") << QStringList{QStringLiteral("--allow-gid"), kAccessGroup}
                                                 << as(kNobody, kNobody, QStringLiteral("4243")) << false;
    }
    void peers() {
        QFETCH(QStringList, helperArgs);
        QFETCH(QStringList, peer);
        QFETCH(bool, allowed);
        QVERIFY(m_helper->start(helperArgs));
        // Open the socket file to everybody: from here only the helper's own check decides.
        QVERIFY(::chmod(QFile::encodeName(m_helper->socketPath()).constData(), 0666) == 0);

        const Run r = m_helper->query(peer);
        // Exit code 0 and STOPPED are expected of refused peers too, so neither shows whether
        // access was granted; the error text below does.
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains(QStringLiteral("STOPPED")), qPrintable(r.out));
        // The inequality covers both cases: an allowed peer must not see the refusal text, a
        // refused one must.
        QVERIFY2(r.err.contains(kAccessRefused) != allowed, qPrintable(r.err));
        // The uid can be fixed in the text because both refused rows connect as 65534.
        if (!allowed) QVERIFY(m_helper->log().contains(QStringLiteral("refused a client: uid 65534")));
    }

    // 0600 root without a group, 0660 root:GROUP with one; an allowed user
    // without a group owns the socket and reaches the helper as it is.
    void socketPermissions() {
        struct stat st {};
        QVERIFY(m_helper->start());
        QVERIFY(::stat(QFile::encodeName(m_helper->socketPath()).constData(), &st) == 0);
        // The mask drops the file type bits that st_mode also carries.
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(st.st_uid, 0u);
        QVERIFY(m_helper->start({QStringLiteral("--allow-uid"), kNobody}));
        QVERIFY(::stat(QFile::encodeName(m_helper->socketPath()).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(st.st_uid, kNobody.toUInt());
        // No chmod comes before this query, so the peer has to pass the file's real permissions as
        // well as the helper's check.
        const Run asUser = m_helper->query(as(kNobody, kNobody, {}));
        QVERIFY2(asUser.out.contains(QStringLiteral("STOPPED")) && !asUser.err.contains(kAccessRefused),
                 qPrintable(asUser.err));
        QVERIFY(m_helper->start({QStringLiteral("--allow-gid"), kAccessGroup}));
        QVERIFY(::stat(QFile::encodeName(m_helper->socketPath()).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 0777, 0660u);
        QCOMPARE(st.st_gid, kAccessGroup.toUInt());
        // A second helper on the same socket refuses to start.
        const Run second =
            m_topo->inClient({helperProgram(), QStringLiteral("--socket"), m_helper->socketPath(),
                              QStringLiteral("--state-dir"), m_helper->stateDir()});
        // The first helper is still running on this socket. A non-zero exit could have other
        // causes, so the message is checked too.
        QVERIFY(second.exitCode != 0);
        QVERIFY2(second.err.contains(QStringLiteral("another helper")), qPrintable(second.err));
    }

private:
    // Declared before m_helper, so that members destroyed in reverse order release the helper
    // first.
    std::unique_ptr<Topology> m_topo;
    std::unique_ptr<Helper> m_helper;
};

QTEST_GUILESS_MAIN(TunnelE2eAccessTest)
#include "tunnel_e2e_access_test.moc"

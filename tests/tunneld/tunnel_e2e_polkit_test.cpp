// Who may use quelta-tunneld outside its group: the helper asks the real
// polkit daemon, on a private system bus, with the package's policy file and
// rules that grant and deny. polkitd runs in a mount namespace of its own
// where the action, the rules and the test's users exist; nothing of the
// machine changes. The peers are requests sent under the test users' uids
// with setpriv.

#include "support/tunnel_e2e_fixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

using namespace e2e;

namespace {
// One gid used in four places that must agree: the helper's --allow-gid, the expected group of its
// socket, the qpk-helper line in polkitd's group file, and the supplementary group of the member
// rows. It stays numeric because socketOpenToAll converts it with toUInt.
const QString kPolkitGroup = QStringLiteral("4242");
// uid, name: the rules below know the users by name, as an administrator writes them.
const QString kGranted = QStringLiteral("64101");
const QString kDenied = QStringLiteral("64102");
// Both branches of the rule pass this user by, so the defaults in the package's policy file
// decide.
const QString kNoRule = QStringLiteral("64103");
const QString kMember = QStringLiteral("64104");
// as() gives no setpriv prefix for this uid, so the request runs as the test process itself, which
// has to be root.
const QString kRoot = QStringLiteral("0");
// peers expects this text in every refusal and in no accepted answer, whatever the reason that
// follows it.
const QString kPolkitRefused = QStringLiteral("not authorised");
// The helper's bound on polkit's answer in this test (its option).
const QString kPolkitTimeoutMs = QStringLiteral("1000");

// Returning undefined hands the decision on to later rules and finally to the policy file's
// defaults. The two names must match the passwd entries that writePolkitFiles adds, since polkitd
// looks the uid up there.
const char kRules[] = "\n"
                      "polkit.addRule(function(action, subject) {\n"
                      "    if (action.id != \"net.quelta.tunneld.manage\") return undefined;\n"
                      "    if (subject.user == \"qpk-granted\") return polkit.Result.YES;\n"
                      "    if (subject.user == \"qpk-denied\") return polkit.Result.NO;\n"
                      "    return undefined;\n"
                      "});\n";

// Command prefix that runs what follows it under another uid. as("64101", "") gives setpriv
// --reuid=64101 --regid=64101 --clear-groups. The primary gid equals the uid, so a test user gets
// into the helper's group through `groups` alone, and clearing the list keeps root's own groups
// from leaking into the request.
QStringList as(const QString &uid, const QString &groups) {
    if (uid == kRoot) return {};
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid=") + uid, QStringLiteral("--regid=") + uid,
            groups.isEmpty() ? QStringLiteral("--clear-groups") : QStringLiteral("--groups=") + groups};
}

// One request on the helper's socket as `uid`, its one-line answer (or the
// refusal the helper sends before it hangs up).
const char kAsk[] = "\n"
                    "import json, socket, sys\n"
                    "s = socket.socket(socket.AF_UNIX)\n"
                    "s.settimeout(20)\n"
                    "s.connect(sys.argv[1])\n"
                    "request = {\"id\": 1, \"method\": sys.argv[2]}\n"
                    "if len(sys.argv) > 3:\n"
                    "    request[\"params\"] = {\"config\": sys.argv[3]}\n"
                    "s.sendall(json.dumps(request).encode() + b\"\\n\")\n"
                    "buf = b\"\"\n"
                    "while not buf.endswith(b\"\\n\"):\n"
                    "    d = s.recv(65536)\n"
                    "    if not d:\n"
                    "        break\n"
                    "    buf += d\n"
                    "print(buf.decode().strip())\n";

// A short write counts as failure. The file is closed on return, so a process started afterwards
// reads the complete contents.
bool writePolkitFile(const QString &path, const QByteArray &data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}
} // namespace

// The cases share one bus, one helper and one topology, set up once. polkitd is the part that
// changes between cases, so a case that depends on it calls setPolkitd first instead of relying on
// what the previous one left.
class TunnelE2ePolkitTest : public QObject {
    Q_OBJECT
private slots:
    // The order matters: polkitd needs the bus to register on and the files to mount, and the
    // helper is started last, once the bus address is in the environment it inherits.
    void initTestCase() {
        const QString missing = missingPrerequisite();
        if (!missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("tunnel end-to-end tests skipped: ") + missing));
        if (!QFileInfo(QString::fromLatin1(kPolkitd)).isExecutable() ||
            QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("polkitd or dbus-daemon is not installed (scripts/install-deps)");
        QVERIFY(m_dir.isValid());
        // polkitd drops to its own user: everything it reads must be reachable for it.
        QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
        QVERIFY(startBus());
        QVERIFY(writePolkitFiles());
        QVERIFY(startPolkitd());

        // The tag is the same in both calls and differs from the routing test's "qr", so the sweep
        // is aimed at this test's own leftovers.
        Topology::sweepAbandoned(QStringLiteral("qp"));
        m_topo = std::make_unique<Topology>(QStringLiteral("qp"));
        QVERIFY(m_topo->up());
        m_helper = std::make_unique<Helper>(*m_topo);
        // The helper finds the private bus as it would find the system's.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_busAddress.toUtf8());
        // The one second bound on polkit's answer lets the "silent" row end in a refusal well
        // before the 20 second socket timeout in kAsk.
        QVERIFY(m_helper->start({QStringLiteral("--allow-gid"), kPolkitGroup, QStringLiteral("--polkit"),
                                 QStringLiteral("--polkit-timeout-ms"), kPolkitTimeoutMs}));
    }

    // Also has to cope with a setup that was skipped or failed halfway, hence the null checks. The
    // helper goes before the topology it was built on, and polkitd before the bus, because
    // stopPolkitd still asks the bus whether the name is gone.
    void cleanupTestCase() {
        if (m_helper) m_helper->stop();
        m_helper.reset();
        if (m_topo) m_topo->down();
        m_topo.reset();
        stopPolkitd();
        if (m_bus) {
            m_bus->terminate();
            m_bus->waitForFinished(5000);
        }
    }

    // With polkit the socket is open to every local user: the helper decides.
    void socketOpenToAll() {
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(m_helper->socketPath()).constData(), &st) == 0);
        // The mask drops the file type bits that st_mode also carries. Connecting to a Unix socket
        // takes write permission, so 0666 lets any local uid reach the helper.
        QCOMPARE(st.st_mode & 0777, 0666u);
        QCOMPARE(st.st_uid, 0u);
        QCOMPARE(st.st_gid, kPolkitGroup.toUInt());
    }

    // An empty `said` means the decision must be made without polkit, and peers then checks that
    // the log does not mention it. For a refusal the fragment must be in both the answer and the
    // log, for an accepted client in the log alone.
    void peers_data() {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("groups");
        QTest::addColumn<QString>("polkit"); // running, absent, silent
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("said"); // in the refusal, the helper's log and the client's error

        QTest::newRow("member of the group") << kMember << kPolkitGroup << "running" << true << "";
        QTest::newRow("member of the group, no polkit") << kMember << kPolkitGroup << "absent" << true << "";
        QTest::newRow("root, no polkit") << kRoot << ""
                                         << "absent" << true << "";
        QTest::newRow("outside the group, granted by a rule") << kGranted << ""
                                                              << "running" << true << "allowed by polkit";
        QTest::newRow("outside the group, denied by a rule") << kDenied << ""
                                                             << "running" << false << "polkit refuses it";
        QTest::newRow("outside the group, no rule: administrators only")
            << kNoRule << ""
            << "running" << false << "only after an administrator's authentication";
        // 4243 is one off the allowed 4242: having some supplementary group is not enough.
        QTest::newRow("outside the group, another group")
            << kNoRule << QStringLiteral("4243") << "running" << false << "administrator's authentication";
        // The same user is let in while polkitd runs, so these last two rows show that a missing
        // answer counts as a refusal and not as a grant.
        QTest::newRow("granted by a rule, polkitd absent") << kGranted << ""
                                                           << "absent" << false << "polkit did not answer";
        QTest::newRow("granted by a rule, polkitd not answering")
            << kGranted << ""
            << "silent" << false << "polkit did not answer";
    }
    void peers() {
        QFETCH(QString, uid);
        QFETCH(QString, groups);
        QFETCH(QString, polkit);
        QFETCH(bool, allowed);
        QFETCH(QString, said);
        QVERIFY(setPolkitd(polkit));
        // The log grows over the helper's whole life. Remembering its size lets the checks below
        // see this row's lines and not an earlier row's "polkit".
        const qsizetype logBefore = m_helper->log().size();

        const QString answer = ask(uid, groups, {QStringLiteral("status")});
        // Comparing with `allowed` checks both directions: an accepted client must get ok, a
        // refused one must not. The next check is its mirror image for the refusal text.
        QVERIFY2(answer.contains(QStringLiteral("\"ok\":true")) == allowed, qPrintable(answer));
        QVERIFY2(answer.contains(kPolkitRefused) != allowed, qPrintable(answer));
        const QString log = m_helper->log().mid(logBefore);
        if (!allowed) {
            QVERIFY2(log.contains(QStringLiteral("refused a client: uid %1").arg(uid)), qPrintable(log));
            QVERIFY2(answer.contains(said), qPrintable(answer));
        }
        if (!said.isEmpty()) QVERIFY2(log.contains(said), qPrintable(log));
        // Root and the group's members never wait for polkit.
        if (said.isEmpty()) QVERIFY2(!log.contains(QStringLiteral("polkit")), qPrintable(log));
        // A failed check above returns before this line; the next row is not affected, as it sets
        // its own state at the start.
        QVERIFY(setPolkitd(QStringLiteral("running")));
    }

    // The first connect of a user outside the group whom polkit lets in: the
    // tunnel comes up (the server's address answers through it) and goes down.
    void grantedUserConnects() {
        QVERIFY(setPolkitd(QStringLiteral("running")));
        const QString config = m_topo->config(QStringLiteral("split"));
        QVERIFY(!config.isEmpty());
        // The config travels as the third script argument, which kAsk puts into params; the status
        // and disconnect requests are sent without params.
        const QString up = ask(kGranted, {}, {QStringLiteral("connect"), config});
        QVERIFY2(up.contains(QStringLiteral("\"ok\":true")), qPrintable(up));
        QVERIFY2(m_helper->log().contains(QStringLiteral("connect requested by uid %1").arg(kGranted)),
                 qPrintable(m_helper->log()));
        // Each ask is a new process with a new connection, so the disconnect does not come from
        // the client that connected.
        const QString down = ask(kGranted, {}, {QStringLiteral("disconnect")});
        QVERIFY2(down.contains(QStringLiteral("\"ok\":true")), qPrintable(down));
    }

private:
    static constexpr const char *kPolkitd = "/usr/lib/polkit-1/polkitd";

    // For root the prefix is empty and takeFirst yields python3 itself; otherwise it yields
    // setpriv. Standard error is appended to the answer so that a Python traceback, such as a
    // refused connect, shows up in the message of the failing check.
    QString ask(const QString &uid, const QString &groups, const QStringList &request) const {
        QStringList cmd = as(uid, groups);
        // The system's Python: one on root's PATH may be out of the users' reach.
        cmd << QStringLiteral("/usr/bin/python3") << QStringLiteral("-c") << QString::fromLatin1(kAsk)
            << m_helper->socketPath() << request;
        const QString program = cmd.takeFirst();
        const Run r = run(program, cmd, 30000);
        return r.out.trimmed() + r.err;
    }

    bool startBus() {
        const QString socket = m_dir.filePath(QStringLiteral("system_bus_socket"));
        m_busAddress = QStringLiteral("unix:path=") + socket;
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        // The open default policy replaces the per-service policy files of a real system bus:
        // without own="*" polkitd could not take its name here. EXTERNAL authentication identifies
        // each peer by its socket credentials.
        const QByteArray conf =
            QStringLiteral(
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig>\n"
                "  <type>system</type>\n"
                "  <listen>%1</listen>\n"
                "  <auth>EXTERNAL</auth>\n"
                "  <policy context=\"default\">\n"
                "    <allow user=\"*\"/>\n"
                "    <allow own=\"*\"/>\n"
                "    <allow send_type=\"method_call\"/>\n"
                "    <allow send_type=\"signal\"/>\n"
                "    <allow send_type=\"method_return\"/>\n"
                "    <allow send_type=\"error\"/>\n"
                "    <allow receive_type=\"method_call\"/>\n"
                "    <allow receive_type=\"signal\"/>\n"
                "    <allow receive_type=\"method_return\"/>\n"
                "    <allow receive_type=\"error\"/>\n"
                "  </policy>\n"
                "</busconfig>\n")
                .arg(m_busAddress)
                .toUtf8();
        if (!writePolkitFile(config, conf)) return false;
        m_bus = std::make_unique<QProcess>();
        m_bus->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // --nofork keeps the daemon a direct child, so terminate() in cleanupTestCase reaches it.
        // The address it prints is the sign that it is listening, which is why the next step waits
        // for output before connecting.
        m_bus->start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                      QStringLiteral("--config-file=") + config, QStringLiteral("--print-address")});
        if (!m_bus->waitForStarted(5000) || !m_bus->waitForReadyRead(10000)) return false;
        m_busConnection = QDBusConnection::connectToBus(m_busAddress, QStringLiteral("polkit-test"));
        return m_busConnection.isConnected();
    }

    // The package's policy file, the rules and the users, for polkitd's eyes only.
    bool writePolkitFiles() {
        // The results of mkdir are not looked at, because writing into a missing directory fails
        // below and is reported there.
        QDir(m_dir.path()).mkdir(QStringLiteral("actions"));
        QDir(m_dir.path()).mkdir(QStringLiteral("rules"));
        QFile policy(sourceDir() + QStringLiteral("/packaging/linux/net.quelta.tunneld.policy"));
        if (!policy.open(QIODevice::ReadOnly)) return false;
        QFile passwd(QStringLiteral("/etc/passwd"));
        QFile group(QStringLiteral("/etc/group"));
        if (!passwd.open(QIODevice::ReadOnly) || !group.open(QIODevice::ReadOnly)) return false;
        // The machine's own entries come first: the copies hide the real files from polkitd, which
        // still has to find root and the user it drops to.
        QByteArray users = passwd.readAll();
        QByteArray groups = group.readAll();
        // Each user also gets a group of the same name and number, for example
        // qpk-granted:x:64101:64101::/nonexistent:/usr/sbin/nologin, in line with the --regid that
        // as() passes.
        for (const auto &[uid, name] : {std::pair{kGranted, "qpk-granted"}, std::pair{kDenied, "qpk-denied"},
                                        std::pair{kNoRule, "qpk-norule"}, std::pair{kMember, "qpk-member"}}) {
            users += QStringLiteral("%1:x:%2:%2::/nonexistent:/usr/sbin/nologin\n")
                         .arg(QString::fromLatin1(name), uid)
                         .toUtf8();
            groups += QStringLiteral("%1:x:%2:\n").arg(QString::fromLatin1(name), uid).toUtf8();
        }
        groups += QStringLiteral("qpk-helper:x:%1:qpk-member\n").arg(kPolkitGroup).toUtf8();
        return writePolkitFile(m_dir.filePath(QStringLiteral("actions/net.quelta.tunneld.policy")),
                               policy.readAll()) &&
               writePolkitFile(m_dir.filePath(QStringLiteral("rules/50-quelta-test.rules")), kRules) &&
               writePolkitFile(m_dir.filePath(QStringLiteral("passwd")), users) &&
               writePolkitFile(m_dir.filePath(QStringLiteral("group")), groups);
    }

    // The shell gets the temporary directory as $1 and the daemon's path as $2. unshare and the
    // shell each exec the next program without forking, so processId() ends up being polkitd's own
    // pid, which the signals in stopPolkitd and setPolkitd depend on. set -e keeps polkitd from
    // starting over the machine's real files when a mount fails.
    bool startPolkitd() {
        m_polkitd = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_busAddress);
        m_polkitd->setProcessEnvironment(env);
        m_polkitd->setProcessChannelMode(QProcess::MergedChannels);
        m_polkitd->setStandardOutputFile(m_dir.filePath(QStringLiteral("polkitd.log")), QIODevice::Append);
        // Runs in the child between fork and exec, where just async-signal-safe calls are allowed.
        m_polkitd->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        // Mounts over the machine's directories, seen by polkitd alone.
        m_polkitd->start(QStringLiteral("unshare"),
                         {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                          QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                          QStringLiteral("set -e\n"
                                         "mount --bind \"$1/actions\" /usr/share/polkit-1/actions\n"
                                         "mount --bind \"$1/rules\" /etc/polkit-1/rules.d\n"
                                         "mount --bind \"$1/passwd\" /etc/passwd\n"
                                         "mount --bind \"$1/group\" /etc/group\n"
                                         "exec \"$2\" --no-debug"),
                          QStringLiteral("sh"), m_dir.path(), QString::fromLatin1(kPolkitd)});
        if (!m_polkitd->waitForStarted(5000)) return false;
        QElapsedTimer clock;
        clock.start();
        // A started process is not yet a usable one: ready means that the name is on the bus.
        // waitForFinished(50) both paces the polling and ends it early if polkitd or one of the
        // mounts fails, and the log is then printed.
        while (clock.elapsed() < 20000) {
            if (m_busConnection.interface()->isServiceRegistered(
                    QStringLiteral("org.freedesktop.PolicyKit1")))
                return true;
            if (m_polkitd->waitForFinished(50)) break;
        }
        QFile log(m_dir.filePath(QStringLiteral("polkitd.log")));
        if (log.open(QIODevice::ReadOnly)) qWarning("polkitd did not start: %s", log.readAll().constData());
        return false;
    }

    void stopPolkitd() {
        if (!m_polkitd) return;
        const auto pid = static_cast<pid_t>(m_polkitd->processId());
        // A process halted by the "silent" state would not act on SIGTERM until continued, so
        // SIGCONT goes first. The pid is 0 once the process has ended, and kill with 0 would
        // signal the test's own process group.
        if (pid > 0) {
            ::kill(pid, SIGCONT);
            ::kill(pid, SIGTERM);
        }
        if (!m_polkitd->waitForFinished(5000) && pid > 0) {
            ::kill(pid, SIGKILL);
            m_polkitd->waitForFinished(5000);
        }
        m_polkitd.reset();
        // Its name is gone from the bus before a request can find it.
        for (int i = 0; i < 100; ++i) {
            // The bus may notice the closed connection a little after the process has ended. The
            // wait is bounded at 100 rounds of 20 ms, about two seconds.
            if (!m_busConnection.interface()->isServiceRegistered(
                    QStringLiteral("org.freedesktop.PolicyKit1")))
                return;
            QThread::msleep(20);
        }
    }

    // polkitd running and answering, absent from the bus, or stopped (it holds
    // its name but never answers).
    bool setPolkitd(const QString &state) {
        if (state == QLatin1String("absent")) {
            stopPolkitd();
            return true;
        }
        // Starts polkitd if an "absent" row removed it. A state other than "absent" or "silent"
        // means running, and SIGCONT changes nothing for a process that is not stopped.
        if (!m_polkitd && !startPolkitd()) return false;
        const auto pid = static_cast<pid_t>(m_polkitd->processId());
        return ::kill(pid, state == QLatin1String("silent") ? SIGSTOP : SIGCONT) == 0;
    }

    // Declared first and so destroyed last: the directory outlives the processes that use the
    // socket, the files and the log in it.
    QTemporaryDir m_dir{QStringLiteral("/tmp/quelta-polkit-e2e-XXXXXX")};
    // Set by startBus and then handed to the bus configuration, the test's own connection, polkitd
    // and the helper, so that all of them meet on the same bus.
    QString m_busAddress;
    std::unique_ptr<QProcess> m_bus;
    // QDBusConnection has no default constructor, so this is a placeholder until startBus assigns
    // the real connection; interface() is not used before that.
    QDBusConnection m_busConnection{QString()};
    std::unique_ptr<QProcess> m_polkitd;
    std::unique_ptr<Topology> m_topo;
    std::unique_ptr<Helper> m_helper;
};

// Supplies a QCoreApplication, which QProcess and QtDBus need, without requiring a display.
QTEST_GUILESS_MAIN(TunnelE2ePolkitTest)
#include "tunnel_e2e_polkit_test.moc"

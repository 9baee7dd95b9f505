#pragma once

// Shared fixture of the tunnel end-to-end tests: the namespace topology of
// scripts/netns/topology.sh and a quelta-tunneld running in its client
// namespace. Everything is created per test process (its own prefix) and
// removed again, also when a test fails; namespaces left by a crashed run
// are swept by the next run.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

namespace e2e {

inline QString sourceDir() {
    return qEnvironmentVariable("QUELTA_SOURCE_DIR");
}
inline QString binaryDir() {
    return qEnvironmentVariable("QUELTA_BINARY_DIR");
}
inline QString topologyScript() {
    return sourceDir() + QStringLiteral("/scripts/netns/topology.sh");
}
inline QString helperProgram() {
    return binaryDir() + QStringLiteral("/tunneld/quelta-tunneld");
}
inline QString queryProgram() {
    return binaryDir() + QStringLiteral("/tunneld/quelta-tunnel-query");
}

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program to its end (bounded), output collected.
inline Run run(const QString &program, const QStringList &args, int timeoutMs = 20000) {
    QProcess p;
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(5000)) return r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Why this machine cannot run the tests, or empty.
inline QString missingPrerequisite() {
    if (::geteuid() != 0)
        return QStringLiteral("needs root: builds network namespaces and real WireGuard tunnels");
    for (const char *tool : {"ip", "wg", "wireguard-go", "nft", "curl", "python3", "unshare", "setpriv"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty() &&
            QStandardPaths::findExecutable(QString::fromLatin1(tool),
                                           {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                .isEmpty())
            return QStringLiteral("%1 is not installed (scripts/install-deps)")
                .arg(QString::fromLatin1(tool));
    if (!QFileInfo::exists(QStringLiteral("/dev/net/tun"))) return QStringLiteral("/dev/net/tun is missing");
    if (!QFileInfo(helperProgram()).isExecutable()) return QStringLiteral("quelta-tunneld was not built");
    return {};
}

// The three namespaces of the topology, named after `letter` and this PID.
class Topology {
public:
    explicit Topology(const QString &letter) : m_prefix(letter + QString::number(::getpid() % 1000000)) {}
    ~Topology() { down(); }

    // Namespaces of earlier runs of this suite whose process is gone.
    static void sweepAbandoned(const QString &letter) {
        const Run list = run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("list")});
        static const QRegularExpression re(QStringLiteral("^(%1(\\d+))-cli\\b").arg(letter));
        for (const QString &line : list.out.split(QLatin1Char('\n'))) {
            const auto m = re.match(line);
            if (!m.hasMatch()) continue;
            const qint64 pid = m.captured(2).toLongLong();
            if (pid == ::getpid() % 1000000 || QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)))
                continue;
            run(topologyScript(), {QStringLiteral("down"), m.captured(1)});
        }
    }

    bool up() {
        m_up = true;
        const Run r = run(topologyScript(), {QStringLiteral("up"), m_prefix}, 60000);
        if (r.exitCode != 0) {
            qWarning("topology up failed: %s", qPrintable(r.err));
            return false;
        }
        // A fresh veth gets its IPv6 link-local address (and its local route)
        // only after duplicate address detection, about a second later: wait
        // for it, or the "clean machine" snapshot taken now changes under the
        // test's feet.
        for (int i = 0; i < 100; ++i) {
            const QString a = run(QStringLiteral("ip"),
                                  {QStringLiteral("-n"), client(), QStringLiteral("-6"),
                                   QStringLiteral("addr"), QStringLiteral("show"), QStringLiteral("dev"),
                                   QStringLiteral("c0"), QStringLiteral("scope"), QStringLiteral("link")})
                                  .out;
            if (a.contains(QStringLiteral("fe80::")) && !a.contains(QStringLiteral("tentative"))) break;
            QThread::msleep(100);
        }
        return true;
    }
    void down() {
        if (m_up) run(topologyScript(), {QStringLiteral("down"), m_prefix}, 60000);
        m_up = false;
    }

    const QString &prefix() const { return m_prefix; }
    QString client() const { return m_prefix + QStringLiteral("-cli"); }
    QString dir() const { return run(topologyScript(), {QStringLiteral("dir"), m_prefix}).out.trimmed(); }
    QString config(const QString &kind) const {
        QFile f(dir() + QLatin1Char('/') + kind + QStringLiteral(".conf"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString resolvConf() const {
        QFile f(QStringLiteral("/etc/netns/%1/resolv.conf").arg(client()));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // A command inside the client namespace.
    Run inClient(const QStringList &cmd, int timeoutMs = 20000) const {
        QStringList args = {QStringLiteral("netns"), QStringLiteral("exec"), client()};
        args += cmd;
        return run(QStringLiteral("ip"), args, timeoutMs);
    }
    // The body of an HTTP GET from the client namespace, empty on failure.
    QString fetch(const QString &url) const {
        return inClient({QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-m"),
                         QStringLiteral("3"), url})
            .out.trimmed();
    }
    // Links, rules, routes of every table, and resolv.conf of the client
    // namespace: what a refused or finished connect must leave as it was.
    QString snapshot() const {
        QString s;
        for (const QStringList &cmd :
             {QStringList{QStringLiteral("-o"), QStringLiteral("link")},
              QStringList{QStringLiteral("-4"), QStringLiteral("rule")},
              QStringList{QStringLiteral("-6"), QStringLiteral("rule")},
              QStringList{QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("show"),
                          QStringLiteral("table"), QStringLiteral("all")},
              QStringList{QStringLiteral("-6"), QStringLiteral("route"), QStringLiteral("show"),
                          QStringLiteral("table"), QStringLiteral("all")}}) {
            QStringList args = {QStringLiteral("-n"), client()};
            args += cmd;
            s += run(QStringLiteral("ip"), args).out;
        }
        s += inClient({QStringLiteral("nft"), QStringLiteral("list"), QStringLiteral("ruleset")}).out;
        return s + resolvConf();
    }

private:
    QString m_prefix;
    bool m_up = false;
};

// quelta-tunneld in the topology's client namespace, with a private
// /run/wireguard, its socket and state in a temporary directory. It gets
// SIGTERM when the test process dies, whatever way it dies.
class Helper {
public:
    explicit Helper(const Topology &topo) : m_topo(topo) {
        // The socket directory must be passable for the unprivileged peers of the access tests.
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                                QFileDevice::ExeOther);
    }
    ~Helper() { stop(); }

    QString socketPath() const { return m_dir.filePath(QStringLiteral("tunneld.sock")); }
    QString stateDir() const { return m_dir.filePath(QStringLiteral("state")); }
    qint64 pid() const { return m_pid; }
    QString log() const {
        QFile f(m_dir.filePath(QStringLiteral("tunneld.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // `wrapper` runs first in the helper's own mount namespace and ends by
    // executing its arguments (the helper): sh -c '… && exec "$@"' ARG0.
    bool start(const QStringList &extra = {}, const QStringList &wrapper = {}) {
        stop();
        m_process = std::make_unique<QProcess>();
        m_process->setProgram(topologyScript());
        QStringList args = QStringList{QStringLiteral("exec"), m_topo.prefix()} + wrapper;
        args << helperProgram() << QStringLiteral("--socket") << socketPath() << QStringLiteral("--state-dir")
             << stateDir() << QStringLiteral("--dns") << QStringLiteral("file");
        args += extra;
        m_process->setArguments(args);
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->setStandardOutputFile(m_dir.filePath(QStringLiteral("tunneld.log")), QIODevice::Append);
        m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process->start();
        if (!m_process->waitForStarted(5000)) return false;
        m_pid = m_process->processId();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            if (answers()) return true;
            if (m_process->waitForFinished(20)) return false;
        }
        return false;
    }

    // The helper answers a request: it listens and its start-up sweep is done
    // (a stale socket file of a killed helper does not count).
    bool answers() const {
        const QByteArray path = QFile::encodeName(socketPath());
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof addr.sun_path - 1));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        bool ok = false;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
            const char req[] = "{\"id\":1,\"method\":\"status\"}\n";
            char buf[256];
            ok = ::write(fd, req, sizeof req - 1) == static_cast<ssize_t>(sizeof req - 1) &&
                 ::read(fd, buf, sizeof buf) > 0;
        }
        ::close(fd);
        return ok;
    }

    // SIGTERM: the helper removes its tunnel and exits. `hard` (SIGKILL)
    // simulates a crash that leaves everything behind.
    void stop(bool hard = false) {
        if (!m_process) return;
        if (m_process->state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(m_pid), hard ? SIGKILL : SIGTERM);
            if (!m_process->waitForFinished(10000)) {
                ::kill(static_cast<pid_t>(m_pid), SIGKILL);
                m_process->waitForFinished(5000);
            }
        }
        m_process.reset();
        m_pid = 0;
    }

    // A child of `parent` running `comm`, or 0.
    static qint64 childNamed(qint64 parent, const QByteArray &comm) {
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString &e : entries) {
            bool ok = false;
            const qint64 pid = e.toLongLong(&ok);
            if (!ok) continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray line = stat.readAll();
            const int close = line.lastIndexOf(')');
            const QList<QByteArray> rest = line.mid(close + 2).split(' ');
            if (rest.size() > 1 && rest.at(1).toLongLong() == parent && line.contains('(' + comm + ')'))
                return pid;
        }
        return 0;
    }

    // The helper process itself: the started process, or its child when a
    // wrapper (a socket activator) starts the helper.
    qint64 helperPid() const {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(m_pid));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "quelta-tunneld") return m_pid;
        return childNamed(m_pid, "quelta-tunneld");
    }

    // The helper's wireguard-go: its child of that name.
    qint64 wireguardGoPid() const { return childNamed(helperPid(), "wireguard-go"); }

    // The query command as the client's service runs it.
    Run query(const QStringList &asUser = {}) const {
        QStringList args = asUser;
        args << queryProgram() << QStringLiteral("--socket") << socketPath();
        const QString program = args.takeFirst();
        return run(program, args, 3000);
    }

private:
    const Topology &m_topo;
    QTemporaryDir m_dir{QStringLiteral("/tmp/quelta-tunneld-e2e-XXXXXX")};
    std::unique_ptr<QProcess> m_process;
    qint64 m_pid = 0;
};

// Removes the topology once `parent` is gone, whatever way it ended. Runs in
// a forked child that only sleeps and then executes the script.
[[noreturn]] inline void guardTopology(pid_t parent, const QByteArray &script, const QByteArray &prefix) {
    ::prctl(PR_SET_NAME, "e2e-topo-guard");
    const timespec step{0, 100 * 1000 * 1000};
    while (::getppid() == parent)
        ::nanosleep(&step, nullptr);
    const char *argv[] = {script.constData(), "down", prefix.constData(), nullptr};
    ::execv(script.constData(), const_cast<char **>(argv));
    ::_exit(127);
}

// For a test that runs inside the topology's client namespace (its own
// sockets then go where the client's do): outside the namespaces, build the
// topology named after `letter` and continue as this same process (same PID)
// inside its client namespace, with `insideVariable` set to the prefix.
// Returns only on failure.
inline int enterClientNamespace(const QString &letter, const char *insideVariable, int argc, char **argv) {
    Topology::sweepAbandoned(letter);
    Topology topo(letter);
    if (!topo.up()) {
        topo.down();
        std::fprintf(stderr, "%s: the namespace topology could not be built\n", argv[0]);
        return 1;
    }
    const QByteArray script = QFile::encodeName(topologyScript());
    const QByteArray prefix = topo.prefix().toUtf8();
    const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    const pid_t guardian = ::fork();
    if (guardian == 0) guardTopology(parent, script, prefix);
    if (guardian < 0) {
        topo.down();
        return 1;
    }
    qputenv(insideVariable, prefix);
    std::vector<const char *> args = {script.constData(), "exec", prefix.constData(), self.constData()};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(script.constData(), const_cast<char **>(args.data()));
    std::perror("exec");
    return 1; // the guardian removes the topology once this process has ended
}

} // namespace e2e

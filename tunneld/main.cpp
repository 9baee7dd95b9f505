// quelta-tunneld: the privileged tunnel helper of the Quelta client on Linux.
// See docs/tunneld.md.

#include "config.h"
#include "server.h"
#include "socket_activation.h"
#include "timing.h"
#include "tunnel_manager.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tunneld;

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char b = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &b, 1);
}

// stderr lines; under systemd (JOURNAL_STREAM set) with the journal's
// priority prefix. Nothing logged by the helper carries a key.
void logHandler(QtMsgType type, const QMessageLogContext &, const QString &msg) {
    static const bool journal = qEnvironmentVariableIsSet("JOURNAL_STREAM");
    int prio = 6;
    const char *word = "info";
    switch (type) {
    case QtDebugMsg:
        prio = 7, word = "debug";
        break;
    case QtInfoMsg:
        break;
    case QtWarningMsg:
        prio = 4, word = "warning";
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        prio = 3, word = "error";
        break;
    }
    const QByteArray text = msg.toUtf8();
    if (journal)
        std::fprintf(stderr, "<%d>%s\n", prio, text.constData());
    else
        std::fprintf(stderr, "quelta-tunneld: %s: %s\n", word, text.constData());
}

std::optional<uid_t> parseUser(const QString &s) {
    bool ok = false;
    const uint v = s.toUInt(&ok);
    if (ok) return static_cast<uid_t>(v);
    if (const passwd *pw = ::getpwnam(s.toLocal8Bit().constData())) return pw->pw_uid;
    return std::nullopt;
}

std::optional<gid_t> parseGroup(const QString &s) {
    bool ok = false;
    const uint v = s.toUInt(&ok);
    if (ok) return static_cast<gid_t>(v);
    if (const group *gr = ::getgrnam(s.toLocal8Bit().constData())) return gr->gr_gid;
    return std::nullopt;
}

[[noreturn]] void usageError(const QString &text) {
    std::fprintf(stderr, "quelta-tunneld: %s\n", qPrintable(text));
    std::exit(2);
}

// An option with a default value; its help text ends with that default, so
// the two cannot tell different stories (the man page is checked against it).
QCommandLineOption withDefault(const char *name, const char *what, const char *valueName, const char *value) {
    return QCommandLineOption(
        QString::fromLatin1(name),
        QStringLiteral("%1 (default: %2).").arg(QString::fromUtf8(what), QString::fromLatin1(value)),
        QString::fromLatin1(valueName), QString::fromLatin1(value));
}

// The helper's options; each with its help text and, where it has one, its
// default.
struct HelperCli {
    const QCommandLineOption socket =
        withDefault("socket", "Socket to create when not started by socket activation", "path",
                    "/run/quelta-tunneld.sock");
    const QCommandLineOption uid{QStringLiteral("allow-uid"),
                                 QStringLiteral("A user allowed besides root (repeatable; default: none)."),
                                 QStringLiteral("user")};
    const QCommandLineOption gid{
        QStringLiteral("allow-gid"),
        QStringLiteral(
            "A group whose members are allowed (repeatable; the first owns the socket; default: none)."),
        QStringLiteral("group")};
    const QCommandLineOption polkit{
        QStringLiteral("polkit"),
        QStringLiteral("Let polkit decide about users outside the allowed users and groups (action "
                       "net.quelta.tunneld.manage); the socket is then open to all local users.")};
    const QCommandLineOption polkitTimeout = withDefault(
        "polkit-timeout-ms", "How long polkit may take to answer before the user is refused", "ms", "5000");
    const QCommandLineOption ifname = withDefault("interface", "The tunnel interface", "name", "veldra");
    const QCommandLineOption wgGo{
        QStringLiteral("wireguard-go"),
        QStringLiteral("The wireguard-go program (default: found in the system's directories)."),
        QStringLiteral("path")};
    const QCommandLineOption backend =
        withDefault("backend", "WireGuard implementation: auto, kernel or userspace", "kind", "auto");
    const QCommandLineOption state =
        withDefault("state-dir", "State that outlives the process: whether a block is wanted", "path",
                    "/run/quelta-tunneld");
    const QCommandLineOption dns =
        withDefault("dns", "How DNS is set: auto, resolved, resolvconf, file or off", "mode", "auto");
    const QCommandLineOption resolv =
        withDefault("resolv-conf", "The file that --dns file rewrites", "path", "/etc/resolv.conf");
    const QCommandLineOption unattended =
        withDefault("unattended-block-ms", "How long a full tunnel's block holds while no client is attached",
                    "ms", "120000");
    const QCommandLineOption cleanup{
        QStringLiteral("cleanup"),
        QStringLiteral("Remove the tunnel, its firewall, routes and DNS changes and a kept block, then exit "
                       "(package removal; waits for a stopping helper).")};

    void addTo(QCommandLineParser &cli) const {
        cli.addOptions({socket, uid, gid, polkit, polkitTimeout, ifname, wgGo, backend, state, dns, resolv,
                        unattended, cleanup});
    }
};

// The tunnel's options from the command line; a wrong value ends the helper.
TunnelManager::Options tunnelOptionsFrom(const QCommandLineParser &cli, const HelperCli &o) {
    TunnelManager::Options topt;
    topt.ifname = cli.value(o.ifname);
    if (!isValidInterfaceName(topt.ifname)) usageError(QStringLiteral("invalid interface name"));
    topt.wireguardGo =
        cli.isSet(o.wgGo) ? cli.value(o.wgGo) : Commands::findSystemTool(QStringLiteral("wireguard-go"));
    const QString backend = cli.value(o.backend);
    if (backend == QLatin1String("kernel"))
        topt.backend = TunnelManager::Backend::Kernel;
    else if (backend == QLatin1String("userspace"))
        topt.backend = TunnelManager::Backend::Userspace;
    else if (backend != QLatin1String("auto"))
        usageError(QStringLiteral("--backend must be auto, kernel or userspace"));
    topt.stateDir = QDir::cleanPath(cli.value(o.state));
    const auto dns = parseDnsMode(cli.value(o.dns));
    if (!dns) usageError(QStringLiteral("--dns must be auto, resolved, resolvconf, file or off"));
    topt.dnsMode = *dns;
    topt.resolvConf = cli.value(o.resolv);
    bool unattendedOk = false;
    topt.unattendedBlockMs = cli.value(o.unattended).toInt(&unattendedOk);
    if (!unattendedOk || topt.unattendedBlockMs < 0)
        usageError(QStringLiteral("--unattended-block-ms must be a whole number of milliseconds"));
    return topt;
}

// The socket's options (and who may use it) from the command line; a wrong
// value ends the helper.
Server::Options serverOptionsFrom(const QCommandLineParser &cli, const HelperCli &o) {
    Server::Options sopt;
    sopt.socketPath = cli.value(o.socket);
    sopt.inheritedFd = takeInheritedSocket();
    for (const QString &u : cli.values(o.uid)) {
        const auto uid = parseUser(u);
        if (!uid) usageError(QStringLiteral("unknown user %1").arg(u));
        sopt.policy.allowedUids.append(*uid);
    }
    for (const QString &g : cli.values(o.gid)) {
        const auto gid = parseGroup(g);
        if (!gid) usageError(QStringLiteral("unknown group %1").arg(g));
        sopt.policy.allowedGids.append(*gid);
        if (!sopt.socketGroup) sopt.socketGroup = *gid;
    }

    if (cli.isSet(o.polkit)) {
        bool ok = false;
        sopt.polkitTimeoutMs = cli.value(o.polkitTimeout).toInt(&ok);
        if (!ok || *sopt.polkitTimeoutMs <= 0)
            usageError(QStringLiteral("--polkit-timeout-ms must be a positive number of milliseconds"));
    }
    return sopt;
}

// One helper per state directory: two started together would both sweep and
// bind. The lock goes with the process, however it ends. A cleanup waits for
// a helper that is still stopping (it keeps a block on its way out).
bool lockStateDirectory(const QString &stateDir, bool cleanup) {
    if (!QDir().mkpath(stateDir) || ::chmod(QFile::encodeName(stateDir).constData(), 0700) != 0)
        usageError(QStringLiteral("cannot create the state directory %1").arg(stateDir));
    const int lockFd = ::open(QFile::encodeName(stateDir + QStringLiteral("/lock")).constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    bool locked = lockFd >= 0 && ::flock(lockFd, LOCK_EX | LOCK_NB) == 0;
    for (int waited = 0; lockFd >= 0 && !locked && cleanup && waited < timing::kCleanupLockWaitMs;
         waited += 100) {
        ::usleep(100 * 1000);
        locked = ::flock(lockFd, LOCK_EX | LOCK_NB) == 0;
    }
    return locked;
}

// Package removal: everything the helper set up goes, its state directory too.
int runCleanup(const TunnelManager::Options &topt) {
    TunnelManager tunnel(topt);
    tunnel.removeEverything(QStringLiteral("cleanup requested (package removal)"));
    // Nothing of the helper is left in its state directory now.
    QFile::remove(topt.stateDir + QStringLiteral("/lock"));
    QDir().rmdir(topt.stateDir);
    return 0;
}

// SIGTERM, SIGINT and SIGHUP arrive on a socket pair the event loop reads;
// a client that goes away does not kill the helper with SIGPIPE.
void catchStopSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        usageError(QStringLiteral("socketpair failed"));
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

} // namespace

int main(int argc, char **argv) {
    qInstallMessageHandler(logHandler);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quelta-tunneld"));

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Privileged WireGuard tunnel helper of the Quelta client."));
    cli.addHelpOption();
    const HelperCli options;
    options.addTo(cli);
    cli.process(app);

    if (::geteuid() != 0) usageError(QStringLiteral("must run as root"));
    // No core file, no ptrace by other users' processes: the helper holds keys.
    ::prctl(PR_SET_DUMPABLE, 0);

    const TunnelManager::Options topt = tunnelOptionsFrom(cli, options);
    const Server::Options sopt = serverOptionsFrom(cli, options);
    const bool cleanup = cli.isSet(options.cleanup);
    if (!lockStateDirectory(topt.stateDir, cleanup)) {
        std::fprintf(stderr, "quelta-tunneld: another helper runs with the state directory %s\n",
                     qPrintable(topt.stateDir));
        return 1;
    }
    if (cleanup) return runCleanup(topt);

    catchStopSignals();
    TunnelManager tunnel(topt);
    Server server(sopt, tunnel);
    // The socket first: a second helper must stop here, before its sweep
    // would tear down the first one's tunnel. Requests wait until the sweep is done.
    if (const auto err = server.listen()) {
        qCritical("%s", qPrintable(*err));
        return 1;
    }
    tunnel.sweepLeftovers();

    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        char b;
        [[maybe_unused]] auto n = ::read(g_signalPipe[0], &b, 1);
        qInfo("stopping");
        server.close();
        tunnel.stopForExit();
        QCoreApplication::quit();
    });

    qInfo("listening on %s%s (interface %s, %s)", qPrintable(sopt.socketPath),
          sopt.inheritedFd ? " (socket from the service manager)" : "", qPrintable(topt.ifname),
          qPrintable(tunnel.backendName()));
    return app.exec();
}

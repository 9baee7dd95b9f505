#include "tunnel_manager.h"

#include "timing.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace tunneld {

namespace {

// Connects to a Unix socket; -1 when nobody answers there.
int connectUnix(const QString &path, int timeoutMs) {
    const QByteArray p = QFile::encodeName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (p.size() >= static_cast<int>(sizeof addr.sun_path)) return -1;
    std::memcpy(addr.sun_path, p.constData(), p.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool interfaceUp(const QString &ifname) {
    QFile f(QStringLiteral("/sys/class/net/%1/flags").arg(ifname));
    if (!f.open(QIODevice::ReadOnly)) return false;
    bool ok = false;
    const uint flags = f.readAll().trimmed().toUInt(&ok, 16);
    return ok && (flags & IFF_UP);
}

} // namespace

TunnelManager::TunnelManager(Options options, QObject *parent)
    : QObject(parent), m_opt(std::move(options)), m_routing(m_cmds, RoutingIds{m_opt.ifname}),
      m_dns(m_cmds, m_opt.dnsMode, m_opt.ifname, m_opt.resolvConf, m_opt.stateDir) {
    m_pollTimer.setSingleShot(true);
    connect(&m_pollTimer, &QTimer::timeout, this, &TunnelManager::poll);
    m_dropBlockTimer.setSingleShot(true);
    connect(&m_dropBlockTimer, &QTimer::timeout, this, [this] {
        if (m_state != State::Blocked) return;
        qInfo("no reconnection within %d ms of the drop: lifting the block", m_opt.dropBlockMs);
        teardown(false, false);
        setState(State::Disconnected);
    });
    openNetlink();
}

TunnelManager::~TunnelManager() {
    if (m_netlinkFd >= 0) ::close(m_netlinkFd);
}

QString TunnelManager::stateName(State s) {
    switch (s) {
    case State::Disconnected:
        return QStringLiteral("disconnected");
    case State::Connecting:
        return QStringLiteral("connecting");
    case State::Connected:
        return QStringLiteral("connected");
    case State::Disconnecting:
        return QStringLiteral("disconnecting");
    case State::Blocked:
        // The tunnel is gone: a client must see the drop as one (and may
        // reconnect); the status request's "blocking" tells the block apart.
        return QStringLiteral("disconnected");
    }
    return QStringLiteral("unknown");
}

void TunnelManager::setState(State s) {
    if (s == m_state) return;
    const QString before = stateName(m_state);
    m_state = s;
    if (s != State::Blocked) m_dropBlockTimer.stop();
    // Blocked and Disconnected read the same to a client: announce the text
    // only when it changes.
    if (stateName(s) == before) return;
    qInfo("status %s", qPrintable(stateName(s)));
    emit statusChanged(stateName(s));
}

QString TunnelManager::uapiSocketPath() const {
    return QStringLiteral("/run/wireguard/%1.sock").arg(m_opt.ifname);
}

bool TunnelManager::useKernel() const {
    if (m_opt.backend == Backend::Kernel) return true;
    if (m_opt.backend == Backend::Userspace || m_kernelUnavailable) return false;
    return QFileInfo::exists(QStringLiteral("/sys/module/wireguard")) ||
           QFileInfo::exists(QStringLiteral("/proc/sys/kernel/modprobe"));
}

QString TunnelManager::backendName() const {
    return useKernel() ? QStringLiteral("kernel") : QStringLiteral("wireguard-go");
}

std::optional<QString> TunnelManager::checkPrerequisites() const {
    if (m_cmds.ip.isEmpty()) return QStringLiteral("ip (iproute2) is not installed");
    if (m_cmds.wg.isEmpty()) return QStringLiteral("wg (wireguard-tools) is not installed");
    if (!useKernel()) {
        if (m_opt.wireguardGo.isEmpty() || !QFileInfo(m_opt.wireguardGo).isExecutable())
            return QStringLiteral("wireguard-go is not installed and the kernel has no WireGuard module");
        if (!QFileInfo::exists(QStringLiteral("/dev/net/tun")))
            return QStringLiteral("/dev/net/tun is missing");
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- state file

void TunnelManager::writeStateFile() {
    QJsonObject o;
    o.insert(QStringLiteral("interface"), m_opt.ifname);
    o.insert(QStringLiteral("kernel"), m_kernel);
    o.insert(QStringLiteral("childPid"), m_child ? static_cast<qint64>(m_child->processId()) : 0);
    QFile f(m_opt.stateDir + QStringLiteral("/state.json"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

void TunnelManager::killOrphanedChild() {
    QFile f(m_opt.stateDir + QStringLiteral("/state.json"));
    if (!f.open(QIODevice::ReadOnly)) return;
    const qint64 pid =
        QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("childPid")).toInteger();
    if (pid <= 1) return;
    // Only our own wireguard-go for this very interface, never a recycled PID.
    QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmd.open(QIODevice::ReadOnly)) return;
    const QList<QByteArray> argv = cmd.readAll().split('\0');
    if (argv.size() >= 3 && argv.at(0).endsWith("wireguard-go") && argv.at(1) == "-f" &&
        argv.at(2) == m_opt.ifname.toLatin1()) {
        qWarning("stopping orphaned wireguard-go (pid %lld)", pid);
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
}

void TunnelManager::removeStaleUapiSocket() {
    const QString path = uapiSocketPath();
    if (!QFileInfo::exists(path)) return;
    const int fd = connectUnix(path, 200);
    if (fd >= 0) {
        ::close(fd);
        return; // somebody answers: not stale
    }
    QFile::remove(path);
}

void TunnelManager::sweepLeftovers() {
    QDir().mkpath(m_opt.stateDir);
    killOrphanedChild();
    m_routing.deleteLink();
    m_routing.sweep(false);
    m_dns.restore();
    removeStaleUapiSocket();
    QFile::remove(m_opt.stateDir + QStringLiteral("/state.json"));
}

// ------------------------------------------------------------------ bring-up

std::optional<QString> TunnelManager::startKernel() {
    const auto r =
        Commands::run(m_cmds.ip, {QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("dev"),
                                  m_opt.ifname, QStringLiteral("type"), QStringLiteral("wireguard")});
    if (!r.ok()) return QStringLiteral("ip link add type wireguard failed: %1").arg(r.summary());
    return std::nullopt;
}

std::optional<QString> TunnelManager::startUserspace() {
    auto *child = new QProcess(this);
    child->setProgram(m_opt.wireguardGo);
    child->setArguments({QStringLiteral("-f"), m_opt.ifname});
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    env.insert(QStringLiteral("LOG_LEVEL"), QStringLiteral("error"));
    child->setProcessEnvironment(env);
    child->setProcessChannelMode(QProcess::MergedChannels);
    // The tunnel dies with the helper, whatever kills the helper.
    child->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    connect(child, &QProcess::readyReadStandardOutput, this, [child] {
        while (child->canReadLine()) {
            const QByteArray line = child->readLine().trimmed();
            // Its start-up banner (a box drawn with line characters) is not news.
            if (!line.isEmpty() && !line.startsWith("\xe2\x94"))
                qInfo("wireguard-go: %s", line.left(300).constData());
        }
    });
    m_child = child;
    child->start(QIODevice::ReadOnly);
    if (!child->waitForStarted(timing::kChildStartMs))
        return QStringLiteral("wireguard-go could not be started");
    writeStateFile();

    // wireguard-go answers on its UAPI socket a few milliseconds after start.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timing::kUapiSocketWaitMs) {
        const int fd = connectUnix(uapiSocketPath(), 200);
        if (fd >= 0) {
            ::close(fd);
            // From here on an exit nobody asked for is a dropped tunnel.
            connect(child, &QProcess::finished, this, [this, child](int code, QProcess::ExitStatus) {
                if (child == m_child) onDrop(QStringLiteral("wireguard-go exited (code %1)").arg(code));
            });
            return std::nullopt;
        }
        if (child->waitForFinished(1)) // doubles as the 1 ms pause
            return QStringLiteral("wireguard-go exited during start (code %1)").arg(child->exitCode());
    }
    return QStringLiteral("wireguard-go did not open its control socket");
}

std::optional<TunnelManager::Failure> TunnelManager::connectTunnel(const TunnelConfig &config) {
    if (const auto missing = checkPrerequisites()) return Failure{QStringLiteral("setup_failed"), *missing};
    if (m_state != State::Disconnected || m_routing.linkExists()) teardown(false, false);

    QElapsedTimer clock;
    clock.start();
    m_config = config;
    m_kernel = useKernel();
    setState(State::Connecting);
    writeStateFile();

    auto fail = [this](const QString &why) {
        qWarning("connect failed: %s", qPrintable(why));
        teardown(false, false);
        setState(State::Disconnected);
        return Failure{QStringLiteral("connect_failed"), why};
    };

    if (m_kernel && m_opt.backend == Backend::Auto) {
        if (startKernel()) {
            qInfo("no WireGuard kernel module: using wireguard-go");
            m_kernelUnavailable = true;
            m_kernel = false;
        }
        if (auto err = m_kernel ? std::nullopt : startUserspace()) return fail(*err);
    } else if (auto err = m_kernel ? startKernel() : startUserspace()) {
        return fail(*err);
    }
    m_ifindex = if_nametoindex(m_opt.ifname.toLatin1().constData());

    const bool full = config.fullTunnel4() || config.fullTunnel6();
    // The key travels through a pipe to wg, never through a file.
    const auto set =
        Commands::run(m_cmds.wg, {QStringLiteral("setconf"), m_opt.ifname, QStringLiteral("/dev/stdin")},
                      buildSetconfText(config, full ? m_routing.ids().table : 0));
    if (!set.ok()) // wg's own message may quote the text: only the exit code is reported
        return fail(QStringLiteral("wg setconf failed (exit %1)").arg(set.exitCode));
    if (auto err = m_routing.bringUp(config)) return fail(*err);
    if (auto err = m_dns.apply(config.dns, full)) return fail(*err);

    qInfo("tunnel %s up in %lld ms (%s, %s tunnel, %lld peer(s))", qPrintable(m_opt.ifname), clock.elapsed(),
          qPrintable(backendName()), full ? "full" : "split", static_cast<long long>(config.peers.size()));
    m_fastPolls = 0;
    schedulePoll();
    return std::nullopt;
}

// ----------------------------------------------------------------- tear-down

void TunnelManager::stopChild() {
    if (!m_child) return;
    QProcess *child = m_child;
    m_child = nullptr; // its exit is expected now
    child->disconnect(this);
    if (child->state() != QProcess::NotRunning) {
        child->terminate();
        if (!child->waitForFinished(timing::kChildStopMs)) {
            child->kill();
            child->waitForFinished(timing::kChildStopMs);
        }
    }
    child->deleteLater();
}

void TunnelManager::teardown(bool keepBlock, bool keepDns) {
    m_pollTimer.stop();
    // The interface goes first: from then on traffic meets the unreachable
    // fallback (blocked), never the main table in clear, until the rules go.
    stopChild();
    m_routing.deleteLink();
    m_routing.sweep(keepBlock);
    if (!keepDns) m_dns.restore();
    removeStaleUapiSocket();
    m_ifindex = 0;
    if (!keepBlock) {
        m_config.reset();
        QFile::remove(m_opt.stateDir + QStringLiteral("/state.json"));
    } else {
        writeStateFile();
    }
}

void TunnelManager::disconnectTunnel() {
    if (m_state == State::Disconnected && !m_routing.linkExists()) return;
    setState(State::Disconnecting);
    teardown(false, false);
    setState(State::Disconnected);
}

void TunnelManager::onDrop(const QString &why) {
    if (m_state == State::Disconnected || m_state == State::Disconnecting || m_state == State::Blocked)
        return;
    // A client reconnecting after a drop first asks its back end for a new
    // configuration, which a block would stop: by default everything goes.
    // With a hold (--drop-block-ms) a full tunnel's block stays that long.
    const bool full = m_config && (m_config->fullTunnel4() || m_config->fullTunnel6());
    const bool hold = full && m_opt.dropBlockMs > 0;
    qWarning("tunnel dropped: %s; %s", qPrintable(why),
             hold ? "keeping the block for the configured hold so nothing leaks" : "removing it");
    teardown(hold, hold);
    setState(hold ? State::Blocked : State::Disconnected);
    if (hold) m_dropBlockTimer.start(m_opt.dropBlockMs);
}

// ------------------------------------------------------------------- status

std::optional<WgSample> TunnelManager::readSample() {
    if (m_kernel) {
        const auto hs = Commands::run(
            m_cmds.wg, {QStringLiteral("show"), m_opt.ifname, QStringLiteral("latest-handshakes")});
        const auto tr =
            Commands::run(m_cmds.wg, {QStringLiteral("show"), m_opt.ifname, QStringLiteral("transfer")});
        if (!hs.ok() || !tr.ok()) return std::nullopt;
        return parseWgShow(hs.out, tr.out);
    }
    const int fd = connectUnix(uapiSocketPath(), timing::kUapiReplyMs);
    if (fd < 0) return std::nullopt;
    static const char request[] = "get=1\n\n";
    if (::write(fd, request, sizeof request - 1) != static_cast<ssize_t>(sizeof request - 1)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray reply;
    char buf[4096];
    while (!reply.endsWith("\n\n") && reply.size() < 1024 * 1024) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        reply.append(buf, n);
    }
    ::close(fd);
    const auto sample = parseUapiGet(reply);
    // The reply holds the private key: wipe it before the buffer is freed.
    std::memset(reply.data(), 0, reply.size());
    std::memset(buf, 0, sizeof buf);
    return sample;
}

WgSample TunnelManager::sample() {
    if (m_state != State::Connecting && m_state != State::Connected) return {};
    return readSample().value_or(WgSample{});
}

bool TunnelManager::running() const {
    if (m_state != State::Connecting && m_state != State::Connected) return false;
    if (!interfaceUp(m_opt.ifname)) return false;
    return m_kernel || (m_child && m_child->state() == QProcess::Running);
}

void TunnelManager::schedulePoll() {
    // Right after a connect the first handshake is a few milliseconds away:
    // look often so "connected" is reported without delay, then calm down.
    int interval = timing::kPollConnectedMs;
    if (m_state == State::Connecting)
        interval = m_fastPolls < timing::kFastPollCount ? timing::kFastPollMs : timing::kPollConnectingMs;
    ++m_fastPolls;
    m_pollTimer.start(interval);
}

void TunnelManager::poll() {
    if (m_state != State::Connecting && m_state != State::Connected) return;
    const auto s = readSample();
    if (!s) {
        if (!m_routing.linkExists()) {
            onDrop(QStringLiteral("the interface is gone"));
            return;
        }
    } else {
        const int keepalive = m_config ? m_config->maxKeepalive() : 0;
        const bool fresh = handshakeFresh(*s, QDateTime::currentSecsSinceEpoch(), keepalive);
        setState(fresh ? State::Connected : State::Connecting);
    }
    schedulePoll();
}

// ------------------------------------------------------------------ netlink

void TunnelManager::openNetlink() {
    m_netlinkFd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (m_netlinkFd < 0) {
        qWarning("netlink unavailable: %s", std::strerror(errno));
        return;
    }
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_LINK;
    if (::bind(m_netlinkFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        qWarning("netlink bind failed: %s", std::strerror(errno));
        ::close(m_netlinkFd);
        m_netlinkFd = -1;
        return;
    }
    m_netlinkNotifier = new QSocketNotifier(m_netlinkFd, QSocketNotifier::Read, this);
    connect(m_netlinkNotifier, &QSocketNotifier::activated, this, &TunnelManager::onNetlink);
}

void TunnelManager::onNetlink() {
    alignas(nlmsghdr) char buf[16384];
    bool ourLinkGone = false;
    for (;;) {
        const ssize_t n = ::recv(m_netlinkFd, buf, sizeof buf, 0);
        if (n <= 0) break;
        int len = static_cast<int>(n);
        for (auto *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_type != RTM_DELLINK) continue;
            const auto *ifi = static_cast<const ifinfomsg *>(NLMSG_DATA(h));
            if (m_ifindex != 0 && static_cast<unsigned>(ifi->ifi_index) == m_ifindex) ourLinkGone = true;
        }
    }
    if (ourLinkGone) onDrop(QStringLiteral("the interface was removed"));
}

} // namespace tunneld

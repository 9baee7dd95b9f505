#include "tunnel_manager.h"

#include "netlink.h"
#include "replace_file.h"
#include "timing.h"
#include "wg_device.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <future>
#include <linux/fib_rules.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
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

bool interfaceUp(const QString &ifname) {
    QFile f(QStringLiteral("/sys/class/net/%1/flags").arg(ifname));
    if (!f.open(QIODevice::ReadOnly)) return false;
    bool ok = false;
    const uint flags = f.readAll().trimmed().toUInt(&ok, 16);
    return ok && (flags & IFF_UP);
}

} // namespace

TunnelManager::TunnelManager(Options options, QObject *parent)
    : QObject(parent), m_opt(std::move(options)), m_routing(RoutingIds{m_opt.ifname}),
      m_dns(m_cmds, m_opt.dnsMode, m_opt.ifname, m_opt.resolvConf, m_opt.stateDir) {
    m_pollTimer.setSingleShot(true);
    connect(&m_pollTimer, &QTimer::timeout, this, &TunnelManager::poll);
    m_unattendedTimer.setSingleShot(true);
    connect(&m_unattendedTimer, &QTimer::timeout, this, [this] {
        if (m_state != State::Blocked) return;
        qWarning("no client attached for %d s during the block: lifting it, traffic goes direct again",
                 m_opt.unattendedBlockMs / 1000);
        teardownAll();
        setState(State::Disconnected);
    });
    connect(&m_firewallWatch, &QTimer::timeout, this, &TunnelManager::checkFirewall);
    m_pauseTimer.setSingleShot(true);
    connect(&m_pauseTimer, &QTimer::timeout, this,
            [this] { endPause(true, QStringLiteral("its time is up")); });
    openNetlink();
    openFirewallEvents();
    // A DHCP client rewriting resolv.conf (in place or by renaming a new file
    // over it) is seen at once: the tunnel's servers go back in.
    m_resolvConfWatch.addPath(QFileInfo(m_opt.resolvConf).absolutePath());
    m_resolvConfWatch.addPath(m_opt.resolvConf);
    const auto resolvConfChanged = [this] {
        if (QFileInfo::exists(m_opt.resolvConf) && !m_resolvConfWatch.files().contains(m_opt.resolvConf))
            m_resolvConfWatch.addPath(m_opt.resolvConf);
        if (m_state == State::Connecting || m_state == State::Connected) m_dns.reapplyIfReplaced(m_tunnelDns);
    };
    connect(&m_resolvConfWatch, &QFileSystemWatcher::fileChanged, this, resolvConfChanged);
    connect(&m_resolvConfWatch, &QFileSystemWatcher::directoryChanged, this, resolvConfChanged);
    m_firewallWatch.start(m_nftEventsFd >= 0 ? timing::kFirewallWatchNotifiedMs : timing::kFirewallWatchMs);
}

TunnelManager::~TunnelManager() {
    // A protection check still waiting for DNS answers ends within timing::kCheckDnsMs.
    for (const QPointer<QThread> &check : std::as_const(m_checks))
        if (check) {
            check->wait();
            delete check.data();
        }
    if (m_netlinkFd >= 0) ::close(m_netlinkFd);
    if (m_nftEventsFd >= 0) ::close(m_nftEventsFd);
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
    const bool wasBlocking = m_state == State::Blocked;
    m_state = s;
    if (s != State::Blocked) m_unattendedTimer.stop();
    // A pause for a sign-in page ends with the first handshake (the portal
    // let the tunnel through) and with the tunnel's end.
    if (m_pauseTimer.isActive() && s != State::Blocked && s != State::Connecting)
        endPause(s == State::Connected, s == State::Connected ? QStringLiteral("the tunnel hand-shakes")
                                                              : QStringLiteral("the tunnel goes"));
    // Blocked and Disconnected read the same text; the event's "blocking"
    // tells them apart, so a client learns at once that a block began or was
    // lifted (the end of the unattended hold changes nothing else).
    const bool blocking = s == State::Blocked;
    if (stateName(s) == before && blocking == wasBlocking) return;
    qInfo("status %s%s", qPrintable(stateName(s)), blocking ? " (blocking)" : "");
    emit statusChanged(stateName(s), blocking);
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
    // What a restarted helper needs to keep the kill switch.
    o.insert(QStringLiteral("block"), m_blockWanted);
    o.insert(QStringLiteral("backend"), QJsonArray::fromStringList(m_extras.backend));
    o.insert(QStringLiteral("backendPort"), m_extras.backendPort);
    QStringList guard;
    for (const Cidr &a : std::as_const(m_guardAddresses))
        guard.append(a.text());
    o.insert(QStringLiteral("addresses"), QJsonArray::fromStringList(guard));
    const QByteArray text = QJsonDocument(o).toJson(QJsonDocument::Compact);
    const QString path = m_opt.stateDir + QStringLiteral("/state.json");
    // A connect writes the same state more than once (a full tunnel's block
    // before the firewall and after the routes): the file on disk is enough.
    if (text == m_stateWritten && QFileInfo::exists(path)) return;
    m_stateWritten.clear();
    // Written aside and renamed over the old one: a helper killed in the
    // middle leaves the previous state, never half a file. It is not synced
    // to the disk (an fsync took up to 25 ms of every connect where the
    // state directory is on a disk; on the usual tmpfs /run it costs
    // nothing and buys nothing): the file is read by the next start of the
    // helper after a crash of the helper, and such a crash leaves the page
    // cache, and so the renamed file, as it was. What the file describes
    // (the block's firewall and routing, the wireguard-go process, the
    // interface) lives in the running kernel only: a power cut or a crash of
    // the kernel, the one case an fsync is for, takes all of it away too.
    if (replaceFile(path, text))
        m_stateWritten = text;
    else
        qCritical("could not write the state file in %s: a restart would not know the block is wanted",
                  qPrintable(m_opt.stateDir));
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
    m_routing.prepareFirewall();
    removePauseRules();
    QDir().mkpath(m_opt.stateDir);
    QJsonObject saved;
    QFile f(m_opt.stateDir + QStringLiteral("/state.json"));
    const bool haveState = f.open(QIODevice::ReadOnly);
    if (haveState) saved = QJsonDocument::fromJson(f.readAll()).object();
    f.close();
    killOrphanedChild();
    if (saved.value(QStringLiteral("block")).toBool()) {
        // A full tunnel was wanted when the last helper stopped: its firewall
        // still blocks; keep it (with the back end it declared) until a
        // client connects or disconnects, or the unattended hold ends.
        m_extras.backend.clear();
        for (const QJsonValue &v : saved.value(QStringLiteral("backend")).toArray())
            if (const auto c = Cidr::parse(v.toString()); c && c->prefix == (c->v6 ? 128 : 32))
                m_extras.backend.append(c->address);
        m_extras.backendPort = saved.value(QStringLiteral("backendPort")).toInt();
        m_guardAddresses.clear();
        for (const QJsonValue &v : saved.value(QStringLiteral("addresses")).toArray())
            if (const auto c = Cidr::parse(v.toString())) m_guardAddresses.append(*c);
        keepBlock(QStringLiteral("a full tunnel was wanted when the helper stopped"));
        return;
    }
    if (!haveState) {
        // No state, but a kill switch's firewall of an earlier run: its state
        // was lost (a state directory removed while the helper was stopped).
        // Whether the user still wants the block is unknown; lifting it
        // would let everything out in clear, so it is kept, bounded by the
        // unattended hold, until a client connects or disconnects.
        if (const auto leftover = m_routing.leftoverKillSwitch()) {
            m_extras.backend.clear();
            if (const auto parsed = parseHostAddresses(leftover->backend, 8)) m_extras.backend = *parsed;
            m_extras.backendPort = leftover->backendPort;
            m_guardAddresses.clear();
            keepBlock(QStringLiteral("found the block of an earlier run without its state"));
            return;
        }
    }
    teardownAll();
}

void TunnelManager::keepBlock(const QString &why) {
    m_blockWanted = true;
    enterBlock(why);
}

void TunnelManager::checkFirewall() {
    if (!m_routing.firewallMissing()) return;
    qWarning("the firewall table was removed by someone else: loading it again");
    if (auto err = m_routing.reloadFirewall())
        qCritical("could not load the firewall again: %s", qPrintable(*err));
}

// ------------------------------------------------------------------ bring-up

std::optional<QString> TunnelManager::startKernel() {
    if (const int err = netlink::addWireGuardLink(m_opt.ifname))
        return QStringLiteral("no WireGuard link: %1").arg(QString::fromLocal8Bit(std::strerror(err)));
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
    return std::nullopt;
}

std::optional<QString> TunnelManager::waitUserspaceReady() {
    QProcess *child = m_child;
    if (!child) return QStringLiteral("wireguard-go is not running");
    // wireguard-go answers on its UAPI socket some milliseconds after start.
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

namespace {
// Overwrites a text's characters in place, in every copy that shares them.
void wipe(QString &s) {
    if (s.isEmpty()) return;
    auto *p = const_cast<QChar *>(s.constData());
    std::fill(p, p + s.size(), QChar(u'\0'));
    s.clear();
}
void wipeKeys(TunnelConfig &config) {
    wipe(config.privateKey);
    for (PeerConfig &p : config.peers)
        wipe(p.presharedKey);
}
} // namespace

bool TunnelManager::healthy() const {
    if (m_state != State::Connecting && m_state != State::Connected) return false;
    if (!m_routing.linkExists()) return false;
    return m_kernel || (m_child && m_child->state() == QProcess::Running);
}

FirewallPlan TunnelManager::firewallPlan(bool blocked) const {
    FirewallPlan plan;
    plan.killSwitch = m_blockWanted;
    plan.guardAddresses = m_guardAddresses;
    if (!blocked) plan.dns = m_tunnelDns;
    if (blocked) {
        plan.backend = m_extras.backend;
        plan.backendPort = m_extras.backendPort;
    }
    return plan;
}

std::optional<TunnelManager::Failure> TunnelManager::connectTunnel(TunnelConfig &config,
                                                                   const ClientExtras &extras) {
    const auto keys = qScopeGuard([&config] { wipeKeys(config); });
    if (const auto missing = checkPrerequisites()) return Failure{QStringLiteral("setup_failed"), *missing};

    QElapsedTimer clock;
    clock.start();
    // Where the connect's time goes, for its log line.
    QStringList phases;
    qint64 phaseStart = 0;
    const auto phase = [&](const char *name) {
        const qint64 now = clock.elapsed();
        phases.append(QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(now - phaseStart));
        phaseStart = now;
    };
    const bool full = config.fullTunnel4() || config.fullTunnel6();
    // A failure from here on keeps whichever block applies: the one already
    // wanted, or the one this full tunnel asks for.
    m_blockWanted = m_blockWanted || full;
    m_extras = extras;
    m_guardAddresses = config.addresses;
    // A full tunnel without DNS of its own uses the client's resolver
    // (through the tunnel), never the LAN's.
    m_tunnelDns = !config.dns.isEmpty() ? config.dns : (full ? extras.dns : QStringList());

    // A full tunnel's firewall and DNS, loaded on another thread while
    // wireguard-go starts and takes its configuration (below).
    std::future<std::optional<QString>> firewallLoaded, dnsWritten;
    auto fail = [this, &dnsWritten](const QString &why) {
        // The tear-down replaces the firewall and puts the original
        // resolv.conf back: not before the thread is done with them.
        if (dnsWritten.valid()) dnsWritten.wait();
        qWarning("connect failed: %s", qPrintable(why));
        if (m_blockWanted) {
            enterBlock(QStringLiteral("the connect failed"));
        } else {
            teardownAll();
            setState(State::Disconnected);
        }
        return Failure{QStringLiteral("connect_failed"), why};
    };

    // Make-before-break: a working interface is reconfigured in place;
    // anything else (none yet, a dead one) is replaced.
    const bool reuse = healthy();
    m_pollTimer.stop();
    if (!reuse) {
        stopChild();
        m_routing.deleteLink();
        removeStaleUapiSocket();
        m_kernel = useKernel();
    }
    m_config = config;
    setState(State::Connecting);
    if (!reuse) {
        // wireguard-go is only started here; it opens its control socket
        // while the firewall below is loaded.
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
        phase("start");
    }
    // The state is on the disk before anything it describes can outlive a
    // crash of the helper: the firewall below is the first such thing (a
    // wireguard-go started just now dies with the helper, PR_SET_PDEATHSIG;
    // a kernel interface is swept by its name at the next start). Written
    // after the start, it holds the new child's PID, once for the whole
    // connect.
    writeStateFile();

    // The kill switch in one firewall transaction, before anything touches
    // the routing: from here on a full tunnel's traffic cannot leave in
    // clear, whatever the rest of the bring-up does. (Until now nothing was
    // routed differently: an interface without addresses or routes carries
    // nothing, and a replaced tunnel still runs under its own block.)
    //
    // A full tunnel's DNS goes in right behind it: the firewall lets port 53
    // out only through the tunnel already, so the resolver can point there
    // before the routes do. systemd-resolved needs the interface itself, a
    // split tunnel has no such firewall: their DNS comes last.
    //
    // Both are loaded on a thread of their own while wireguard-go opens its
    // control socket and takes the keys (a transaction takes 1-4 ms here, the
    // fsync of resolv.conf up to 50 ms on a disk); nothing of that touches
    // the routing, and an interface that is not up sends nothing. The routes
    // wait for the firewall; the answer, and so "connected", for the DNS. The
    // event loop does not run meanwhile: nothing else uses the firewall or
    // the DNS until the thread is done.
    const bool dnsEarly = full && m_dns.worksWithoutInterface();
    const bool dnsOnThread = dnsEarly && m_dns.writesFile();
    if (full) {
        std::promise<std::optional<QString>> loaded;
        firewallLoaded = loaded.get_future();
        dnsWritten =
            std::async(std::launch::async, [this, plan = firewallPlan(false), dnsOnThread,
                                            servers = m_tunnelDns, loaded = std::move(loaded)]() mutable {
                auto err = m_routing.applyFirewall(plan);
                const bool ok = !err;
                loaded.set_value(std::move(err));
                return ok && dnsOnThread ? m_dns.apply(servers, true) : std::nullopt;
            });
    }
    // The reason when the firewall could not be loaded.
    const auto awaitFirewall = [&]() -> std::optional<QString> {
        if (!firewallLoaded.valid()) return std::nullopt;
        auto err = firewallLoaded.get();
        if (!err) phase("firewall");
        return err;
    };

    if (!reuse) {
        if (!m_kernel) {
            if (auto err = waitUserspaceReady()) return fail(*err);
            phase("wireguard-go");
        }
        m_ifindex = if_nametoindex(m_opt.ifname.toLatin1().constData());
    } else {
        // A running tunnel takes its new keys under the new firewall.
        if (auto err = awaitFirewall()) return fail(*err);
        // The new addresses replace the old ones below.
        netlink::flushAddresses(m_opt.ifname);
    }
    // The keys go to WireGuard in process (netlink or wireguard-go's control
    // socket), never through a file or another program. WireGuard marks its
    // own packets in every mode: they skip the tunnel's table.
    auto err = resolveEndpoints(config);
    if (!err)
        err = m_kernel ? wgdevice::configureKernel(m_opt.ifname, config, m_routing.ids().table)
                       : wgdevice::configureUserspace(uapiSocketPath(), config, m_routing.ids().table);
    wipeKeys(config);
    wipeKeys(*m_config);
    if (err) return fail(*err);
    phase("wg");
    if (auto err = awaitFirewall()) return fail(*err);
    if (dnsEarly && !dnsOnThread) {
        if (auto err = m_dns.apply(m_tunnelDns, full)) return fail(*err);
        phase("dns");
    }
    if (auto err = m_routing.bringUp(*m_config, full)) return fail(*err);
    phase("routes");
    if (dnsWritten.valid()) {
        if (auto err = dnsWritten.get()) return fail(*err);
        phase("dns");
    }
    // A split tunnel's firewall (marks, address guard) replaces a kill switch
    // only now that the split tunnel is up. A full tunnel's went in above
    // and is the same (a removal since is announced by nftables).
    m_blockWanted = full;
    if (!full) {
        if (auto err = m_routing.applyFirewall(firewallPlan(false))) return fail(*err);
    }
    if (!dnsEarly) {
        if (auto err = m_dns.apply(m_tunnelDns, full)) return fail(*err);
        phase("dns");
    }
    writeStateFile();

    qInfo("tunnel %s up in %lld ms (%s, %s tunnel, %lld peer(s)%s; ms: %s)", qPrintable(m_opt.ifname),
          clock.elapsed(), qPrintable(backendName()), full ? "full" : "split",
          static_cast<long long>(m_config->peers.size()), reuse ? ", reconfigured in place" : "",
          qPrintable(phases.join(QStringLiteral(", "))));
    reopenIfPaused();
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

void TunnelManager::teardownAll() {
    m_pollTimer.stop();
    stopChild();
    m_routing.deleteLink();
    m_routing.sweepRoutes();
    m_dns.restore();
    removeStaleUapiSocket();
    // The firewall goes last: until the routing is clean nothing leaves in clear.
    m_routing.removeFirewall();
    m_ifindex = 0;
    m_blockWanted = false;
    m_config.reset();
    m_guardAddresses.clear();
    m_tunnelDns.clear();
    QFile::remove(m_opt.stateDir + QStringLiteral("/state.json"));
    m_stateWritten.clear();
}

void TunnelManager::enterBlock(const QString &why) {
    m_pollTimer.stop();
    m_blockRepaired = false;
    // The blocking firewall first (one transaction), then the interface goes:
    // traffic meets the drop and the unreachable fallback, never the LAN.
    if (auto err = m_routing.applyFirewall(firewallPlan(true)))
        qCritical("could not keep the block: %s", qPrintable(*err));
    stopChild();
    m_routing.deleteLink();
    m_routing.installBlock(m_extras.backend);
    removeStaleUapiSocket();
    m_ifindex = 0;
    m_config.reset();
    writeStateFile();
    qWarning("%s: traffic stays blocked until the client connects or disconnects (back end let through: %lld "
             "address(es))",
             qPrintable(why), static_cast<long long>(m_extras.backend.size()));
    setState(State::Blocked);
    armUnattendedTimer();
    reopenIfPaused();
}

void TunnelManager::armUnattendedTimer() {
    if (m_state != State::Blocked || m_attached > 0) {
        m_unattendedTimer.stop();
        return;
    }
    if (!m_unattendedTimer.isActive()) {
        qInfo("no client attached: the block holds for %d s at most", m_opt.unattendedBlockMs / 1000);
        m_unattendedTimer.start(m_opt.unattendedBlockMs);
    }
}

void TunnelManager::setAttachedClients(int count) {
    m_attached = count;
    armUnattendedTimer();
}

void TunnelManager::disconnectTunnel() {
    if (m_state == State::Disconnected && !m_routing.linkExists() && !m_blockWanted) return;
    setState(State::Disconnecting);
    teardownAll();
    setState(State::Disconnected);
}

void TunnelManager::abandonConnect() {
    if (!m_blockWanted) {
        disconnectTunnel();
        return;
    }
    if (m_state != State::Blocked)
        enterBlock(QStringLiteral("the client gave up a connect that did not come up"));
}

void TunnelManager::stopForExit() {
    // A helper stopped while a full tunnel is wanted leaves the block in
    // place: its next start keeps it (state file), so a restart never opens
    // a gap. Otherwise everything goes.
    if (m_blockWanted) {
        if (m_pauseTimer.isActive()) endPause(true, QStringLiteral("the helper stops"));
        if (m_state != State::Blocked) enterBlock(QStringLiteral("the helper stops"));
        return;
    }
    disconnectTunnel();
}

void TunnelManager::removeEverything(const QString &why) {
    QFile f(m_opt.stateDir + QStringLiteral("/state.json"));
    const bool blocked =
        (f.open(QIODevice::ReadOnly) &&
         QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("block")).toBool()) ||
        m_blockWanted || m_routing.leftoverKillSwitch().has_value();
    f.close();
    qWarning("%s: removing the tunnel, its firewall, routes and DNS changes%s; traffic goes direct again",
             qPrintable(why), blocked ? " (a full tunnel's block was kept: it is lifted now)" : "");
    killOrphanedChild();
    teardownAll();
    setState(State::Disconnected);
}

void TunnelManager::onDrop(const QString &why) {
    if (m_state == State::Disconnected || m_state == State::Disconnecting || m_state == State::Blocked)
        return;
    qWarning("tunnel dropped: %s", qPrintable(why));
    if (m_blockWanted) {
        enterBlock(QStringLiteral("the tunnel dropped"));
        return;
    }
    teardownAll();
    setState(State::Disconnected);
}

// ------------------------------------------------------------------- status

std::optional<WgSample> TunnelManager::readSample() {
    return m_kernel ? wgdevice::readKernel(m_opt.ifname) : wgdevice::readUserspace(uapiSocketPath());
}

WgSample TunnelManager::sample() {
    if (m_state != State::Connecting && m_state != State::Connected) return {};
    return readSample().value_or(WgSample{});
}

bool TunnelManager::running() const {
    // A working tunnel: a fresh handshake, not merely an interface.
    if (m_state != State::Connected) return false;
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
        // Another program (a DHCP client) rewrote resolv.conf: ours again
        // (also looked at on every change of the file).
        m_dns.reapplyIfReplaced(m_tunnelDns);
    }
    schedulePoll();
}

// ------------------------------------------------------------------ netlink

// The kernel announces links, routes and rules as they change: the
// interface's removal is a drop at once, and so is a route or rule of the
// helper's that someone else removed (a network manager flushing tables, a
// script); a block whose routing went is put back.
void TunnelManager::openNetlink() {
    m_netlinkFd =
        netlink::openAnnouncements(NETLINK_ROUTE, {RTNLGRP_LINK, RTNLGRP_IPV4_ROUTE, RTNLGRP_IPV6_ROUTE,
                                                   RTNLGRP_IPV4_RULE, RTNLGRP_IPV6_RULE});
    if (m_netlinkFd < 0) {
        qWarning("netlink unavailable: %s", std::strerror(errno));
        return;
    }
    m_netlinkNotifier = new QSocketNotifier(m_netlinkFd, QSocketNotifier::Read, this);
    connect(m_netlinkNotifier, &QSocketNotifier::activated, this, &TunnelManager::onNetlink);
}

namespace {
// A u32 attribute of a route or rule announcement, or `fallback`.
quint32 attributeU32(const nlmsghdr *h, size_t header, unsigned short type, quint32 fallback) {
    quint32 value = fallback;
    netlink::forEachAttribute(h, header, [&](const nlattr *a) {
        if (mnl_attr_get_type(a) == type && mnl_attr_validate(a, MNL_TYPE_U32) >= 0)
            value = mnl_attr_get_u32(a);
    });
    return value;
}
} // namespace

void TunnelManager::onNetlink() {
    bool ourLinkGone = false;
    const quint32 table = m_routing.ids().table;
    const quint32 priority = static_cast<quint32>(m_routing.ids().priority);
    bool ourRoutingTouched = false;
    const bool lost = netlink::readAnnouncements(m_netlinkFd, [&](const nlmsghdr *h) {
        if (h->nlmsg_type == RTM_DELLINK) {
            const auto *ifi = static_cast<const ifinfomsg *>(NLMSG_DATA(h));
            if (m_ifindex != 0 && static_cast<unsigned>(ifi->ifi_index) == m_ifindex) ourLinkGone = true;
        } else if (h->nlmsg_type == RTM_DELROUTE) {
            const auto *rtm = static_cast<const rtmsg *>(NLMSG_DATA(h));
            if (attributeU32(h, sizeof(rtmsg), RTA_TABLE, rtm->rtm_table) == table) ourRoutingTouched = true;
        } else if (h->nlmsg_type == RTM_DELRULE) {
            const quint32 prio = attributeU32(h, sizeof(fib_rule_hdr), FRA_PRIORITY, 0);
            if (prio + 1 >= priority && prio <= priority + 1) ourRoutingTouched = true;
        }
    });
    if (lost) ourRoutingTouched = true; // look for yourself
    if (ourLinkGone) {
        onDrop(QStringLiteral("the interface was removed"));
        return;
    }
    // The helper's own changes are announced too: what counts is whether
    // the routing is complete once the announcements are read, looked at
    // once for a whole burst of them.
    if (ourRoutingTouched && !m_routingCheckQueued) {
        m_routingCheckQueued = true;
        QTimer::singleShot(0, this, &TunnelManager::checkRouting);
    }
}

void TunnelManager::checkRouting() {
    m_routingCheckQueued = false;
    if (m_state == State::Blocked) {
        const auto missing = m_routing.missingRouting(nullptr, true, true, 0);
        if (!missing) {
            m_blockRepaired = false;
        } else if (m_blockRepaired) {
            // Put back once already and still incomplete: the kernel refuses
            // part of it. The firewall holds the block regardless.
            qCritical("the block's routing is incomplete (%s) and cannot be put back", qPrintable(*missing));
        } else {
            qWarning("the block's routing was changed by someone else (%s is gone): putting it back",
                     qPrintable(*missing));
            m_blockRepaired = true;
            m_routing.installBlock(m_extras.backend);
        }
        return;
    }
    if ((m_state != State::Connecting && m_state != State::Connected) || !m_config) return;
    if (const auto missing = m_routing.missingRouting(&*m_config, m_blockWanted, false, m_ifindex))
        onDrop(QStringLiteral("%1 was removed by someone else").arg(*missing));
}

// nftables announces every change of the ruleset to its listeners: a
// deleted table, chain or rule (an nftables restart, `nft flush ruleset`) is
// checked for at once instead of by listing the firewall every second.
void TunnelManager::openFirewallEvents() {
    m_nftEventsFd = netlink::openAnnouncements(NETLINK_NETFILTER, {NFNLGRP_NFTABLES});
    if (m_nftEventsFd < 0) {
        qWarning("no nftables notifications (%s): the firewall is checked every second",
                 std::strerror(errno));
        return;
    }
    m_nftEventsNotifier = new QSocketNotifier(m_nftEventsFd, QSocketNotifier::Read, this);
    connect(m_nftEventsNotifier, &QSocketNotifier::activated, this, &TunnelManager::onFirewallEvents);
}

void TunnelManager::onFirewallEvents() {
    bool removal = false;
    const bool lost = netlink::readAnnouncements(m_nftEventsFd, [&removal](const nlmsghdr *h) {
        if (NFNL_SUBSYS_ID(h->nlmsg_type) != NFNL_SUBSYS_NFTABLES) return;
        const int msg = NFNL_MSG_TYPE(h->nlmsg_type);
        if (msg == NFT_MSG_DELTABLE || msg == NFT_MSG_DELCHAIN || msg == NFT_MSG_DELRULE) removal = true;
    });
    if (removal || lost) checkFirewall();
}

} // namespace tunneld

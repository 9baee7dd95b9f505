#pragma once

#include "commands.h"
#include "config.h"
#include "dns.h"
#include "routing.h"
#include "wg_status.h"

#include <QFileSystemWatcher>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <functional>
#include <optional>

class QSocketNotifier;
class QThread;

namespace tunneld {

// The one tunnel the helper owns, and its life cycle (docs/tunneld.md).
//
//   disconnected ──connect──▶ connecting ──handshake──▶ connected
//        ▲                       ▲   │                     │
//        │                       │   └─────stale───────────┘ (back to connecting)
//        │                       │
//        ├──disconnect── disconnecting ◀──disconnect── (any state)
//        │
//   blocked ◀── a drop, a failed connect or a helper restart while a full
//        tunnel is wanted (the kill switch): the interface is gone, nothing
//        leaves in clear but TCP to the back end the client declared. A
//        connect replaces the block, a disconnect lifts it, and so does the
//        end of the unattended hold when no client is attached.
//
// The wanted block outlives the helper process: it is kept in the state
// file (STATE_DIR/state.json, replaced by rename, removed only when the
// block is lifted on purpose), and the kernel keeps the firewall and routes
// while no helper runs. A start that finds a kill switch's firewall but no
// state file keeps the block too: the user's intent is unknown, so it fails
// closed (bounded by the unattended hold).
//
// "connected" is only reported once a handshake happened and while it is
// fresh. Every change is announced through statusChanged().
class TunnelManager : public QObject {
    Q_OBJECT
public:
    enum class Backend { Auto, Kernel, Userspace };
    enum class State { Disconnected, Connecting, Connected, Disconnecting, Blocked };

    struct Options {
        QString ifname = QStringLiteral("veldra");
        QString wireguardGo;
        Backend backend = Backend::Auto;
        QString stateDir = QStringLiteral("/run/quelta-tunneld");
        DnsMode dnsMode = DnsMode::Auto;
        QString resolvConf = QStringLiteral("/etc/resolv.conf");
        // How long a block holds while no client is attached to the helper
        // (the client went away without disconnecting, or never came back
        // after a restart); then it is lifted with a log line.
        int unattendedBlockMs = 120000;
        // The port the protection check asks the resolvers on (tests use a
        // resolver of their own on loopback).
        quint16 checkDnsPort = 53;
    };

    struct Failure {
        QString code;
        QString message;
    };

    explicit TunnelManager(Options options, QObject *parent = nullptr);
    ~TunnelManager() override;

    // Removes whatever an earlier run left behind (rules, table, interface,
    // stale UAPI socket, firewall table, DNS changes, an orphaned child).
    void sweepLeftovers();
    // What a connect needs on this machine; the reason when something is missing.
    std::optional<QString> checkPrerequisites() const;

    // What the client declares with a connect: the addresses of its back
    // end (let through in clear while blocked) and its own resolver (used
    // by a full tunnel whose configuration has no DNS). Validated.
    struct ClientExtras {
        QStringList backend;
        int backendPort = 0; // TCP; required with `backend`
        QStringList dns;
    };

    // Make-before-break: a running tunnel is reconfigured in place, under
    // the firewall of the kill switch. `config` loses its keys once wg has them.
    std::optional<Failure> connectTunnel(TunnelConfig &config, const ClientExtras &extras);
    void disconnectTunnel();
    // The client gave up a connect that did not come up. A full tunnel's
    // kill switch stays, as after a drop, until the client connects again or
    // disconnects; anything else goes as with disconnectTunnel().
    void abandonConnect();
    // SIGTERM: a wanted block stays for the next start, anything else goes.
    void stopForExit();
    // Everything goes, a wanted block too, and the state with it: the
    // package is being removed (`--cleanup`). `why` goes into the log line.
    void removeEverything(const QString &why);

    State state() const { return m_state; }
    static QString stateName(State s);
    QString statusText() const { return stateName(m_state); }
    // Counters of the running tunnel (zeros when there is none).
    WgSample sample();
    // The interface is up and (without the kernel module) its wireguard-go runs.
    bool running() const;
    QString backendName() const;
    QString ifname() const { return m_opt.ifname; }
    // How many clients are attached (subscribed); a block with none holds
    // only for Options::unattendedBlockMs.
    void setAttachedClients(int count);

    // A sign-in page (a hotel's captive portal) cannot be reached through a
    // block: the user may pause it for `ms` (kMinPauseMs..kMaxPauseMs) to
    // sign in. Only while a full tunnel's block holds without a tunnel. The
    // helper's own timer ends the pause, so a client that crashed or went
    // away cannot leave the machine unprotected; a connect or a disconnect
    // ends it too, and so does the helper's stop (the block is kept).
    std::optional<Failure> pauseBlock(int ms);
    // Puts the block back before the pause's time is up (`why` is logged).
    void resumeBlock(const QString &why);
    // What is left of a pause (0: none).
    qint64 pauseRemainingMs() const;
    // The measurements behind the client's protection check, made here
    // because they need root: see protection_probe.h. Its DNS questions wait
    // up to timing::kCheckDnsMs for their answers on a thread of their own,
    // so the helper serves its other requests meanwhile; `done` gets the
    // measurements on this thread, unless `context` is gone by then. False
    // (nothing is measured) while kMaxChecks checks run already.
    static constexpr int kMaxChecks = 2;
    bool checkProtection(QObject *context, std::function<void(const QJsonObject &)> done);

signals:
    // `blocking`: a full tunnel's block holds with no tunnel (reads "disconnected").
    void statusChanged(const QString &status, bool blocking);

private:
    void setState(State s);
    bool useKernel() const;
    // Starts wireguard-go; waitUserspaceReady() waits for its control socket.
    std::optional<QString> startUserspace();
    std::optional<QString> waitUserspaceReady();
    std::optional<QString> startKernel();
    void stopChild();
    void teardownAll();
    void enterBlock(const QString &why);
    void armUnattendedTimer();
    FirewallPlan firewallPlan(bool blocked) const;
    bool healthy() const;
    void onDrop(const QString &why);
    void poll();
    void schedulePoll();
    std::optional<WgSample> readSample();
    QString uapiSocketPath() const;
    void removeStaleUapiSocket();
    void writeStateFile();
    void killOrphanedChild();
    void keepBlock(const QString &why);
    void checkFirewall();
    void onNetlink();
    void openNetlink();
    void checkRouting();
    void openFirewallEvents();
    void onFirewallEvents();
    // The pause (tunnel_manager_pause.cpp): its end (`restore`: the firewall
    // of the current state goes back in), the open firewall again after a
    // connect or a block replaced it, and the rules of a pause or a check
    // that an earlier run left.
    void endPause(bool restore, const QString &why);
    void reopenIfPaused();
    void removePauseRules();

    Options m_opt;
    Commands m_cmds;
    Routing m_routing;
    Dns m_dns;
    State m_state = State::Disconnected;
    std::optional<TunnelConfig> m_config;
    bool m_kernel = false;
    // Auto mode: a module that exists but is not loaded yet is tried once; a
    // failure is remembered and wireguard-go used from then on.
    bool m_kernelUnavailable = false;
    unsigned m_ifindex = 0;
    QPointer<QProcess> m_child;
    QTimer m_pollTimer;
    QTimer m_unattendedTimer;             // lifts a block nobody attends to
    QTimer m_firewallWatch;               // puts back a firewall someone else removed
    QFileSystemWatcher m_resolvConfWatch; // resolv.conf rewritten by another program
    // The kill switch: set by a full-tunnel connect, kept through drops,
    // failed connects and restarts, cleared only by a disconnect (or the
    // unattended hold's end).
    bool m_blockWanted = false;
    ClientExtras m_extras;
    QList<Cidr> m_guardAddresses;
    QStringList m_tunnelDns;
    int m_attached = 0;
    int m_fastPolls = 0;
    int m_netlinkFd = -1;
    QSocketNotifier *m_netlinkNotifier = nullptr;
    bool m_routingCheckQueued = false;
    bool m_blockRepaired = false; // the block's routing was put back since the block began
    int m_nftEventsFd = -1;
    QSocketNotifier *m_nftEventsNotifier = nullptr;
    QTimer m_pauseTimer;               // ends a pause of the block (single shot)
    QList<QPointer<QThread>> m_checks; // protection checks waiting for DNS answers
    QByteArray m_stateWritten;         // the state file's text as last written
};

} // namespace tunneld

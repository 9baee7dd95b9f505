#pragma once

#include "commands.h"
#include "config.h"
#include "dns.h"
#include "routing.h"
#include "wg_status.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <optional>

class QSocketNotifier;

namespace tunneld {

// The one tunnel the helper owns, and its life cycle.
//
//   disconnected ──connect──▶ connecting ──handshake──▶ connected
//        ▲                       ▲   │                     │
//        │                       │   └─────stale───────────┘ (back to connecting)
//        │                       │
//        ├──disconnect── disconnecting ◀──disconnect── (any state)
//        │
//   the interface vanishes / wireguard-go dies without being asked:
//        everything is removed, "disconnected" (the client reconnects, and
//        for that must reach its back end);
//        with a hold (Options::dropBlockMs > 0) a full tunnel keeps the
//        policy rules and the unreachable fallback ("blocking") that long,
//        so nothing leaks in clear; the client's next connect replaces the
//        block, its disconnect removes it.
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
        // How long a dropped full tunnel keeps traffic blocked (0: not at
        // all). While it holds, nothing leaks, but nothing reaches the back
        // end either, so a client's automatic reconnection waits for it.
        int dropBlockMs = 0;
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

    std::optional<Failure> connectTunnel(const TunnelConfig &config);
    void disconnectTunnel();

    State state() const { return m_state; }
    static QString stateName(State s);
    QString statusText() const { return stateName(m_state); }
    // Counters of the running tunnel (zeros when there is none).
    WgSample sample();
    // The interface is up and (without the kernel module) its wireguard-go runs.
    bool running() const;
    QString backendName() const;
    QString ifname() const { return m_opt.ifname; }

signals:
    void statusChanged(const QString &status);

private:
    void setState(State s);
    bool useKernel() const;
    std::optional<QString> startUserspace();
    std::optional<QString> startKernel();
    void stopChild();
    void teardown(bool keepBlock, bool keepDns);
    void onDrop(const QString &why);
    void poll();
    void schedulePoll();
    std::optional<WgSample> readSample();
    QString uapiSocketPath() const;
    void removeStaleUapiSocket();
    void writeStateFile();
    void killOrphanedChild();
    void onNetlink();
    void openNetlink();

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
    QTimer m_dropBlockTimer; // lifts the block of a dropped full tunnel
    int m_fastPolls = 0;
    int m_netlinkFd = -1;
    QSocketNotifier *m_netlinkNotifier = nullptr;
};

} // namespace tunneld

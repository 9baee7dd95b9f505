#pragma once

#include "core/observable.h"
#include "pages/invited_dashboard/invited_dashboard_state.h"
#include "platform/connectivity_watcher.h"
#include "tunnel/own_networks.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTimer>

#include <functional>
#include <optional>

// An IPv4 network of this machine: an address and its prefix length.
using OwnNetwork = OwnNetworks::OwnNetwork;

// Every flow of the invited dashboard, without a widget: the internet watch,
// sections, log-out, and the home section's tunnel (automatic connect once
// per process, connect with the cached configuration, split tunnelling,
// the 5 s traffic poll, the re-check when the window comes back). The state
// and its transitions are drawn in invited_dashboard_state.h.
//
// The home section's flows run only while a view says the section is shown
// (`setHomeShown`); each showing starts them afresh, as a new section would.
// After every wait a flow checks that the same showing is still on.
class InvitedDashboardFlows : public QObject, public InvitedDashboardState {
    Q_OBJECT
public:
    explicit InvitedDashboardFlows(QObject *parent = nullptr);
    ~InvitedDashboardFlows() override;

    // What the flows need from the rest of the application (tests replace
    // them). Defaults: the route to the login page, nothing for toasts.
    struct Hooks {
        std::function<void()> goToLogin;
    };
    static Hooks &hooks();

    // The dashboard's start: tunnel status, connectivity, transition flag,
    // first probe.
    void start();
    void setHomeShown(bool shown);
    bool homeShown() const { return m_homeShown; }

    // --- dashboard ---
    void _onSelect(InvitedSection section);
    QCoro::Task<void> _retryInternet();
    QCoro::Task<void> _disconnectVpn();
    QCoro::Task<void> _logout();
    void onUserDataLoaded();
    // The kill-switch notice's ways out.
    void protectionReconnectPressed();
    void protectionTurnOffPressed();

    // --- home section ---
    QCoro::Task<void> _startHome();
    QCoro::Task<void> _connect();
    QCoro::Task<void> _disconnect();
    QCoro::Task<void> _toggleSplitTunnel(bool value);
    QCoro::Task<void> _refreshConnectedIp();
    QCoro::Task<void> _fetchPublicIp();
    void _startStatsLoop();
    QCoro::Task<void> _pollStats();
    void _stopStatsLoop();
    // Looks at the tunnel again. `mayReconnect`: a tunnel found down comes
    // back when the user allows it; only the window's return asks for that
    // (a status event never reconnects, and nothing does once a log-out began).
    QCoro::Task<void> _refreshWgStatus(bool mayReconnect = true);
    void _clearError();
    bool statsLoopRunning() const { return m_statsTimer.isActive(); }

    // --- configuration texts (pure) ---
    // PersistentKeepalive = 25 and, when there is anything to route,
    // AllowedIPs = the server's LAN (from `localIp`) and the tunnel's own
    // network. A LAN that is one of `ownNetworks` is narrowed to the server's
    // address alone (/32), so the user's own LAN keeps its route.
    static QString _patchConfForSplitTunnel(const QString &conf, const std::optional<QString> &localIp,
                                            const QList<OwnNetwork> &ownNetworks = {});
    static QString _patchSection(const QString &conf, const QList<QPair<QString, QString>> &values);
    static std::optional<QString> _extractEndpoint(const QString &conf);
    static std::optional<QString> _extractVpnSubnet(const QString &conf);
    // "a.b.c.0/24" for a private IPv4 address; nothing (and `why`) otherwise.
    static std::optional<QString> _localSubnet(const QString &address, QString *why = nullptr);
    // Whether the network `cidr` shares addresses with one of `own`.
    static bool _overlapsOwn(const QString &cidr, const QList<OwnNetwork> &own);
    static QString _fmtBytes(std::optional<qint64> count);

    // This machine's IPv4 networks (the tunnel's own interface left out);
    // tests replace the source.
    static std::function<QList<OwnNetwork>()> &ownNetworksSource();

    // Process-wide: the automatic connect has been tried; the user's own
    // disconnect is in force.
    static bool _autoConnectTried;
    static bool _userStopped;
    static void resetForTests();

signals:
    // After every change of the state.
    void changed();

private:
    QString _configurationFor(const InvitedConf &conf);
    QCoro::Task<void> _probe(bool markFirst);
    QCoro::Task<void> _onConnectivityChanged(QList<NetworkKind> kinds);
    void _onStatusEvent(bool up);
    bool alive(int generation) const { return m_homeShown && generation == m_homeGeneration; }
    // A log-out started (here or from any other screen): flows of this
    // session bring no tunnel up any more.
    bool sessionOver() const;
    void notify() { emit changed(); }
    void launch(QCoro::Task<void> task);

    QTimer m_sectionTimer;
    QTimer m_statsTimer;
    Subscription m_statusSub;
    Subscription m_connSub;
    Subscription m_transitionSub;
    Subscription m_blockingSub;
    bool m_homeShown = false;
    // "Connect again" from another section: the home section connects when it
    // has started.
    bool m_connectWhenHomeStarts = false;
    int m_homeGeneration = 0;
    int m_statusEvents = 0;
    quint64 m_sessionGeneration;
};

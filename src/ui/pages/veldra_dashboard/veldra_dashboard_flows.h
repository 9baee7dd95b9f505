#pragma once

#include "account/sign_out.h"
#include "core/observable.h"
#include "pages/veldra_dashboard/veldra_dashboard_state.h"
#include "platform/connectivity_watcher.h"

#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

// Every flow of the Veldra dashboard and the state they change, without a
// widget: start-up, connect and disconnect, the random connect, reconnection
// to the last country, the statistics, the internet watch, the sections and
// the log-out. The state and its transitions are drawn in
// veldra_dashboard_state.h; VeldraDashboard renders it on `changed()`.
//
// Flows run as coroutines on the UI loop, kept apart by the busy flags; after
// every wait a flow first checks that this object still exists. A flow that
// may bring the tunnel up holds a SignOut::TunnelWork, so a log-out (from any
// screen) stops it before the tunnel goes down.
class VeldraDashboardFlows : public QObject, public VeldraDashboardState {
    Q_OBJECT
public:
    explicit VeldraDashboardFlows(QObject *parent = nullptr);
    ~VeldraDashboardFlows() override;

    // Runs the start-up (once): the tunnel's state, the saved session, the
    // public address, the countries, the first internet check after the first
    // frame, the polls.
    void start();

    // What the view offers: the plan-upgrade dialog, awaited until it closes
    // (nothing when unset).
    std::function<QCoro::Task<void>(QString countryName)> upgradeDialog;

    // --- operations of the screen ---
    QCoro::Task<void> _onCountryTap(CountryItem country, bool isAuto = false);
    QCoro::Task<void> _connectRandom();
    QCoro::Task<void> _disconnect();
    QCoro::Task<void> _connectLastCountry();
    QCoro::Task<void> _tryAutoReconnectLastCountry(bool fromDrop = false);
    QCoro::Task<void> _refreshCountriesInBackground();
    QCoro::Task<void> _refreshPublicIp(std::chrono::milliseconds settle = std::chrono::milliseconds(0));
    QCoro::Task<void> _refreshWgStatus();
    QCoro::Task<void> _syncVpnUiWithRealState(QString source);
    QCoro::Task<void> _retryInternet();
    QCoro::Task<void> _logout();
    void _onSelect(VeldraSection section);
    void _showStatusError(const QString &message, std::optional<QString> actionLabel = std::nullopt,
                          std::function<void()> onAction = {});
    void _clearStatusError();

    void _syncStatsLoop();
    void _startStatsLoop();
    void _stopStatsLoop(bool reset);
    QCoro::Task<void> syncAbsAndBaselineIfNeeded();
    bool _sameBaselineSession() const;
    void _markNewSessionBaselineRequired();

    QString _friendlyConnectError(const CountryItem &country, const QString &failureText) const;

    // The controls of the screen: each does nothing while its flow cannot
    // start (the busy guards of the buttons and rows).
    void mainButtonPressed();
    void publicIpRefreshPressed();
    void countryRowTapped(const CountryItem &country);
    void statusActionPressed();
    // The kill-switch notice's ways out.
    void protectionReconnectPressed();
    // Connect asked from outside the window: the last country (any when it
    // is not offered any more).
    void desktopConnectPressed();
    void protectionTurnOffPressed();
    bool protectionReconnecting() const { return _blocking && _changingConnection && !_disconnectingNow; }
    bool protectionTurningOff() const { return _blocking && _disconnectingNow; }

    // Application life cycle: true when it came to the foreground.
    void onLifecycleChanged(bool resumed);
    // The user-data section has finished loading (its `onLoaded`). It is
    // kept once made, so later visits show no loader.
    void onUserDataLoaded();
    // The view is shown or hidden (another screen on top, the window closed
    // to the tray): the internet poll and the statistics run only while shown.
    void setShown(bool shown);

    bool statsLoopRunning() const { return m_statsTimer.isActive(); }
    bool internetPollRunning() const { return m_internetPoll.isActive(); }

    // Starts a fire-and-forget flow whose failure is logged.
    void launch(QCoro::Task<void> task);

signals:
    // After every change of the state (coalesced to one per loop turn).
    void changed();
    // A transient message for the user.
    void toast(const QString &text);
    // The content must scroll back to the top (a section change).
    void scrollToTop();

private:
    QCoro::Task<void> _initWireguard();
    QCoro::Task<void> _bootstrapVpnState();
    QCoro::Task<void> _afterFirstFrame();
    QCoro::Task<bool> _hasInternetNow();
    void _setInternetBlocked(bool blocked);
    QCoro::Task<void> _resolveDeferredInternetBlockIfNeeded();
    QCoro::Task<void> _guardInternetAtStart();
    void _startInternetPoll();
    QCoro::Task<void> _onInternetPoll();
    QCoro::Task<void> _onConnectivityChanged(QList<NetworkKind> kinds);
    void _onVpnTransitionChanged();
    void _onStatusEvent(TunnelStatus s);
    QCoro::Task<void> _onStatusEventAsync(TunnelStatus previous, TunnelStatus s);
    QCoro::Task<void> _statsTick();
    // A country tap's steps after its checks: the connect itself, and what
    // the user is told when it failed.
    enum class ConnectFailure { none, upgrade, forbidden, signedOut, other };
    QCoro::Task<void> _connectTo(CountryItem country, const SignOut::TunnelWork &work);
    QCoro::Task<void> _reportFailedConnect(CountryItem country, ConnectFailure failure, QString failureText);
    void _cleanUpFailedConnect();
    QCoro::Task<void> showUpgrade(QString countryName);
    // A log-out started (here or from any other screen): flows of this
    // session start nothing more.
    bool sessionOver() const;
    // The statistics run while connected, in front, on the home section, with
    // the internet reachable and the view shown.
    bool statsMayRun() const;
    void notify();

    QTimer m_internetPoll;
    QTimer m_sectionTimer;
    QTimer m_statsTimer;
    QTimer m_notifyTimer;
    Subscription m_statusSub;
    Subscription m_connSub;
    Subscription m_transitionSub;
    Subscription m_blockingSub;
    // The country of the last connect this screen started: what "connect
    // again" tries after a failure left the kill switch on.
    std::optional<CountryItem> m_lastAttempt;
    bool m_started = false;
    // The user's disconnect ran here and its "disconnected" has not been
    // heard yet: tunnel events are delivered later than the calls that
    // cause them, maybe after the disconnect has finished.
    bool m_disconnectedHere = false;
    bool m_shown = true;
    bool m_userDataLoaded = false;
    quint64 m_sessionGeneration;
};

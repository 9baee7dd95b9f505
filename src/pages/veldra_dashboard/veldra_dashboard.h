#pragma once

#include "core/observable.h"
#include "pages/veldra_dashboard/veldra_dashboard_state.h"
#include "platform/connectivity_watcher.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

class QScrollArea;
class QStackedLayout;
class VeldraTopBar;
class VeldraSidebar;
class VeldraHomeSection;
class VeldraCovers;

// The dashboard of the managed VPN plan: countries, connect and disconnect,
// reconnection to the last country, live statistics, the internet watch and
// the sections. The state it shows and its transitions are documented in
// veldra_dashboard_state.h; docs/veldra.md walks through a connect.
//
// Flows run as coroutines on the UI loop, kept apart by the busy flags; after
// every wait a flow first checks that the screen still exists.
class VeldraDashboard : public QWidget, public VeldraDashboardState {
    Q_OBJECT
public:
    explicit VeldraDashboard(QWidget *parent = nullptr);
    ~VeldraDashboard() override;

    // What the screen needs from the rest of the application, so tests can
    // watch it (defaults: the shared toolkit's toast, upgrade dialog, top
    // menu, and the route to the login page).
    struct Hooks {
        std::function<void(const QString &text)> toast;
        std::function<QCoro::Task<void>(QString countryName)> upgradeDialog;
        std::function<void(QWidget *anchor)> openTopMenu;
        std::function<void()> goToLogin;
    };
    static Hooks &hooks();

    // --- operations of the screen ---
    QCoro::Task<void> _onCountryTap(CountryItem country, bool isAuto = false);
    QCoro::Task<void> _connectRandom();
    QCoro::Task<void> _disconnect();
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

    // Application life cycle: true when it came to the foreground.
    void onLifecycleChanged(bool resumed);
    // The user-data section has loaded (its `onLoaded`).
    void onUserDataLoaded();

    bool statsLoopRunning() const { return m_statsTimer.isActive(); }
    QWidget *contentWidget() const;

protected:
    void changeEvent(QEvent *e) override;

signals:
    // After every state change that the screen shows (tests wait on it).
    void stateChanged();

private:
    QCoro::Task<void> _initWireguard();
    QCoro::Task<void> _bootstrapVpnState();
    QCoro::Task<void> _startUp();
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
    void _cleanUpFailedConnect();

    void showToast(const QString &text);
    QCoro::Task<void> showUpgrade(QString countryName);
    void showTopMenu();
    void ensureSection(VeldraSection section);
    QWidget *makeUserDataSection();

    // Redraws every piece from the state (coalesced to one redraw per turn).
    void changed();
    void render();
    void buildUi();
    void start(QCoro::Task<void> task);

    QTimer m_internetPoll;
    QTimer m_sectionTimer;
    QTimer m_statsTimer;
    QTimer m_renderTimer;
    Subscription m_statusSub;
    Subscription m_connSub;
    Subscription m_transitionSub;
    bool m_closed = false;

    QStackedLayout *m_pages = nullptr; // loader page until the TV check answered, then the frame
    QWidget *m_frame = nullptr;
    VeldraTopBar *m_topBar = nullptr;
    VeldraSidebar *m_sidebar = nullptr;
    QScrollArea *m_scroll = nullptr;
    QStackedLayout *m_sections = nullptr;
    VeldraHomeSection *m_home = nullptr;
    QWidget *m_userData = nullptr;
    QWidget *m_settings = nullptr;
    VeldraCovers *m_covers = nullptr;
};

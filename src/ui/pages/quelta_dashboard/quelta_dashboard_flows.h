#pragma once

#include "core/observable.h"
#include "pages/quelta_dashboard/quelta_dashboard_state.h"
#include "platform/connectivity_watcher.h"
#include "quelta/quelta_auto_reconnect.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

// The flows of the Quelta dashboard, without a widget: loading the home data
// (and its silent 15 s refresh while shown), the section loader, the
// internet watch, the no-internet overlay's retry and disconnect, the
// automatic reconnection of the last client, and the log-out. The view
// (QueltaDashboard) renders the state on `changed()` and forwards the user's
// actions.
class QueltaDashboardFlows : public QObject, public QueltaDashboardState {
    Q_OBJECT
public:
    struct Hooks {
        // Replaces the whole screen stack with the login page.
        std::function<void()> goToLogin;
        // The translated "tunnel broken" text, or none when the screen is gone.
        std::function<std::optional<QString>()> tunnelBrokenText;
    };

    explicit QueltaDashboardFlows(Hooks hooks, QObject *parent = nullptr);
    ~QueltaDashboardFlows() override;

    // The dashboard is shown (the refresh timer runs) or hidden (it stops).
    void setShown(bool shown);
    bool shown() const { return m_shown; }
    bool refreshRunning() const { return m_refresh.isActive(); }

    QCoro::Task<void> _loadAll(bool silent = false);
    void _onSelect(QueltaSection section);
    QCoro::Task<void> _retryInternet();
    QCoro::Task<void> _disconnectVpn();
    QCoro::Task<void> _ensureMinSpin(QElapsedTimer started);
    void _onVpnTransitionChanged();
    QCoro::Task<void> _autoReconnect();
    QCoro::Task<void> _logout();
    // The kill-switch notice's ways out.
    QCoro::Task<void> _protectionReconnect();
    QCoro::Task<void> _turnProtectionOff();

    // The first frame is drawn: the automatic reconnection runs.
    void afterFirstFrame();
    // The application came back to the foreground.
    void onResumed();
    // The user-data section has loaded.
    void onUserDataLoaded();
    void clearHomeError();

    void launch(QCoro::Task<void> task);
    QueltaAutoReconnect &autoReconnect() { return *m_auto; }

signals:
    void changed();
    // The content goes back to its top (every section choice).
    void scrollToTop();

private:
    QCoro::Task<void> _start();
    QCoro::Task<void> _checkInternet();
    QCoro::Task<void> _onConnectivityChanged(QList<NetworkKind> kinds);

    Hooks m_hooks;
    bool m_shown = false;
    bool m_closed = false;
    QTimer m_refresh;
    QTimer m_sectionTimer;
    Subscription m_statusSub;
    Subscription m_connSub;
    Subscription m_transitionSub;
    Subscription m_blockingSub;
    std::shared_ptr<QueltaAutoReconnect> m_auto;
};

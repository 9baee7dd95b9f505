#pragma once

#include "account/account_status_service.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QWidget>

#include <functional>

class BusyButton;

// Explains why the account is blocked and offers the one way out that fits
// its type: write to support (suspended), open the payment portal (payment
// pending, canceled) or open the plans page (trial expired). Brings the
// tunnel down when it appears; re-checks the account whenever the
// application comes back to the foreground and, once usable, starts afresh.
class AccountSuspendedPage : public QWidget {
    Q_OBJECT
public:
    AccountSuspendedPage(AccountSuspendedType type, std::function<void()> onLogout,
                         QWidget *parent = nullptr);
    ~AccountSuspendedPage() override;

    QCoro::Task<void> _openPaymentPortal();
    QCoro::Task<void> _openPlansPage();
    QCoro::Task<void> _writeToSupport();
    QCoro::Task<void> _recheckStatus();
    QCoro::Task<void> _logout();
    QCoro::Task<void> _disconnectVpn();

    AccountSuspendedType type() const { return m_type; }
    bool rechecking() const { return _rechecking; }
    BusyButton *actionButton() const { return m_action; }
    BusyButton *logoutButton() const { return m_logout; }

private:
    void render();
    AccountSuspendedType m_type;
    std::function<void()> m_onLogout;
    bool _portalBusy = false;
    bool _loggingOut = false;
    bool _rechecking = false;
    BusyButton *m_action;
    BusyButton *m_logout;
    QMetaObject::Connection m_resumed;
};

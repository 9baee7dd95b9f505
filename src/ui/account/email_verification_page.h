#pragma once

#include <QCoroTask>
#include <QMetaObject>
#include <QWidget>

#include <functional>

class BusyButton;

// Asks the user to confirm the e-mail address: re-check, re-send the mail,
// log out. Brings the tunnel down when it appears and re-checks (silently)
// whenever the application comes back to the foreground.
class EmailVerificationPage : public QWidget {
    Q_OBJECT
public:
    // `onLogout` runs after the session has been cleared.
    explicit EmailVerificationPage(std::function<void()> onLogout, QWidget *parent = nullptr);
    ~EmailVerificationPage() override;

    QCoro::Task<void> _resend();
    QCoro::Task<void> _checkAgain(bool silent = false);
    QCoro::Task<void> _logout();
    QCoro::Task<void> _disconnectVpn();

    bool checking() const { return _checking; }
    bool resending() const { return _resending; }
    BusyButton *checkButton() const { return m_check; }
    BusyButton *resendButton() const { return m_resend; }
    BusyButton *logoutButton() const { return m_logout; }

private:
    void render();
    std::function<void()> m_onLogout;
    bool _resending = false;
    bool _checking = false;
    bool _loggingOut = false;
    BusyButton *m_check;
    BusyButton *m_resend;
    BusyButton *m_logout;
    QMetaObject::Connection m_resumed;
};

#pragma once

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class BusyButton;
class QLabel;
class QLineEdit;
class QPushButton;

// The invited user's account: user name (read-only), first and last name
// and e-mail, saved through InvitedService, and the password change that
// ends the session (the tunnel goes down, the saved session is forgotten,
// the login page follows). `onLoaded` tells the dashboard the profile has
// loaded or failed to load.
class InvitedUserDataSection : public QWidget {
    Q_OBJECT
public:
    explicit InvitedUserDataSection(std::function<void()> onLoaded, QWidget *parent = nullptr);

    QCoro::Task<void> _loadProfile();
    QCoro::Task<void> _saveProfile();
    QCoro::Task<void> _openChangePassword();

    bool _loading = true;
    bool _saving = false;
    std::optional<QString> _errorText;
    std::optional<QString> _successText;

    QLineEdit *usernameField() const { return m_username; }
    QLineEdit *firstNameField() const { return m_first; }
    QLineEdit *lastNameField() const { return m_last; }
    QLineEdit *emailField() const { return m_email; }
    BusyButton *updateButton() const { return m_update; }
    QPushButton *passwordButton() const { return m_password; }
    QLabel *errorBanner() const { return m_error; }
    QLabel *successBanner() const { return m_success; }

private:
    void build();
    void render();

    std::function<void()> m_onLoaded;
    QWidget *m_body = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_success = nullptr;
    QLineEdit *m_username = nullptr;
    QLineEdit *m_first = nullptr;
    QLineEdit *m_last = nullptr;
    QLineEdit *m_email = nullptr;
    BusyButton *m_update = nullptr;
    QPushButton *m_password = nullptr;
};

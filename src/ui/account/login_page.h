#pragma once

#include <QCoroTask>
#include <QWidget>

#include <optional>

class BusyButton;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;
class QPushButton;

// Sign-in with user name (or e-mail) and password. On success it does not
// open a dashboard itself: unverified and blocked accounts get their pages,
// the rest a fresh splash decision.
//
// idle ──submit──> signing in (`_loading`) ──┬─> idle with a banner
//                                            └─> replaced (verification, blocked page, fresh splash)
class LoginPage : public QWidget {
    Q_OBJECT
public:
    explicit LoginPage(QWidget *parent = nullptr);

    QCoro::Task<void> _submit();
    QCoro::Task<void> _openReset();
    QCoro::Task<void> _openRegister();
    void _goToEmailVerification();
    // A short notice in the banner (a translation key): why the user is here
    // ("your session has ended").
    void showNotice(const QString &key);

    // For tests and the screenshot script.
    QLineEdit *userField() const { return m_user; }
    QLineEdit *passwordField() const { return m_password; }
    BusyButton *enterButton() const { return m_enter; }
    bool loading() const { return _loading; }
    std::optional<QString> error() const { return _error; }
    bool errorIsNetwork() const { return _errorIsNetwork; }
    QString userFieldError() const;
    QString passwordFieldError() const;

private:
    // The constructor's steps, in the order the widgets are made (which is
    // the order of the focus chain).
    QWidget *buildBanner(QWidget *centre);
    QWidget *buildCard(QWidget *centre);
    void addUserField(QVBoxLayout *into, QWidget *card);
    void addPasswordField(QVBoxLayout *into, QWidget *card);
    void addActions(QVBoxLayout *into, QWidget *card);
    void connectKeys();
    void render();
    bool validate();
    void startSubmit();

    QLineEdit *m_user;
    QLineEdit *m_password;
    QLabel *m_userError;
    QLabel *m_passwordError;
    QToolButton *m_eye;
    BusyButton *m_enter;
    QWidget *m_banner;
    QLabel *m_bannerIcon;
    QLabel *m_bannerText;
    std::optional<QString> m_userErrorKey;
    std::optional<QString> m_passwordErrorKey;

    bool _showPassword = false;
    bool _loading = false;
    std::optional<QString> _error;
    bool _errorIsNetwork = false;
    // Which banner text is shown, kept as a key (and its value) so a language
    // change re-translates it.
    QString m_errorKey;
    std::optional<int> m_errorLimit;
};

#pragma once

#include <QCoroTask>
#include <QWidget>

class QStackedLayout;

// The outcome the splash screen shows, in its own place (it never pushes):
//
//   checking ──┬─> noInternet ──retry──> checking
//              ├─> login
//              ├─> emailVerification | suspended | paymentPending | canceled | trialExpired ──log-out──>
//              login └─> zorvik | quelta | veldra | invited
//
// `checking` is entered at every start of the decision; the decision ends in
// exactly one other value. Dashboards and `login` leave only by replacing the
// whole stack.
enum class SplashState {
    checking,
    noInternet,
    login,
    zorvik,
    quelta,
    veldra,
    invited,
    emailVerification,
    suspended,
    paymentPending,
    canceled,
    trialExpired,
};

QString splashStateName(SplashState s);

// The first screen of every run and of every fresh start: it decides, in one
// pass, what the user sees and shows it as its own content.
class SplashPage : public QWidget {
    Q_OBJECT
public:
    explicit SplashPage(QWidget *parent = nullptr);
    SplashState state() const { return m_state; }
    // The widget currently shown for the state.
    QWidget *content() const { return m_content; }

    QCoro::Task<void> _decideStart();
    QCoro::Task<bool> _hasInternet();
    QCoro::Task<void> _waitForVpnToSettle();

signals:
    void stateChanged(SplashState state);

private:
    void setState(SplashState s);
    QWidget *build(SplashState s);
    void startDecision();

    SplashState m_state = SplashState::checking;
    QWidget *m_content = nullptr;
    QStackedLayout *m_layout;
};

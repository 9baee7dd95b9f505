#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// The one way a signed-in session ends, whoever ends it: the log-out buttons
// of the dashboards and of the top menu, the gate pages, the password change,
// and the back end refusing the refresh token.
//
//   signed in ──run()──▶ ending ──▶ signed out
//
// While ending (`inProgress()`), no flow may start bringing a tunnel up, and
// the flows already under way stop at their next step: each holds a
// `TunnelWork` and asks it whether the session it started in still lives.
// run() waits (bounded) until none is held, so a connect whose configuration
// was still on its way cannot bring the tunnel up after the log-out; only then
// does it bring the tunnel down and remove the saved VPN session and the
// tokens. Steps that a plan needs before the tunnel goes down (stopping its
// watchdog) are subscribed by that plan's service (beforeTunnelDown()): the
// session knows no plan.
class SignOut {
public:
    // Ends the session. False when the stored tokens could not be removed (the
    // keyring refused or did not answer): the caller tells the user. The
    // session is then refused at the next start all the same (AuthService).
    // `tunnelDown` false: the plan's screen never touches the tunnel (Zorvik).
    static QCoro::Task<bool> run(bool tunnelDown = true);

    // run(), then the login page; when the tokens could not be removed, the
    // login page says so. What every log-out button does.
    static QCoro::Task<void> runThenLogin(bool tunnelDown = true);

    // The back end refused the session (its refresh token): ends it as run()
    // does and takes the user to the login page with the "session ended"
    // notice, from wherever they are. Does nothing while a sign-out runs.
    static QCoro::Task<void> sessionEndedByBackEnd();

    // Replaces every screen with the login page, showing the text of
    // `noticeKey` there when given. Goes through the application root, so
    // services and widget-free flows can use it.
    static void toLogin(std::optional<QString> noticeKey = std::nullopt);

    static inline const QString kSessionEndedNotice = QStringLiteral("login.session_ended");
    static inline const QString kSignOutIncompleteNotice = QStringLiteral("login.sign_out_incomplete");

    // Brings the tunnel down (AuthService::disconnectTunnel when a test set
    // it); every error is swallowed: a log-out goes on whatever the tunnel says.
    static QCoro::Task<void> disconnectTunnelQuietly();

    // A step a service needs before the tunnel goes down at the end of a
    // session (the Quelta plan stops its watchdog). Steps run in the order
    // they were subscribed, each waited for; an error of one is swallowed.
    // Subscribed once per run, for the whole run.
    using Step = std::function<QCoro::Task<void>()>;
    static void beforeTunnelDown(Step step);

    // True from the start of a sign-out until it has finished.
    static bool inProgress();
    // Counts the sign-outs of this run; a flow that saw another value when it
    // started belongs to a session that is over.
    static quint64 generation();

    // Held by every flow that may bring the tunnel up, for as long as it runs.
    class TunnelWork {
    public:
        TunnelWork();
        ~TunnelWork();
        TunnelWork(const TunnelWork &) = delete;
        TunnelWork &operator=(const TunnelWork &) = delete;
        // False once a sign-out began after this work started: stop without
        // touching the tunnel or the saved session.
        bool valid() const;

    private:
        quint64 m_generation;
    };
    static int tunnelWorkInFlight();

    // Tests: back to "signed in, nothing running".
    static void resetForTests();

private:
    static QCoro::Task<bool> _end(bool waitForWork, bool tunnelDown);
};

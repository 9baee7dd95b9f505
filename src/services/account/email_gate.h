#pragma once

#include "account/account_status_service.h"

#include <QString>

#include <functional>

// What the application root offers the gate: the one screen stack. Services
// never include widgets; the root implements this with the real pages.
class GateNavigator {
public:
    virtual ~GateNavigator() = default;
    // Runs `fn` after the next frame has been drawn.
    virtual void afterNextFrame(std::function<void()> fn) = 0;
    // Each replaces the whole stack with the page. `onLeft` runs once when the
    // page leaves the stack, in whatever way. `onLogout` is the page's log-out
    // action (EmailGate::_onLogout).
    virtual void showEmailVerification(std::function<void()> onLogout, std::function<void()> onLeft) = 0;
    virtual void showAccountSuspended(AccountSuspendedType type, std::function<void()> onLogout,
                                      std::function<void()> onLeft) = 0;
    virtual void showLogin() = 0;
    // The login page with a short notice (a translation key) above the form:
    // why the user is there ("your session has ended").
    virtual void showLoginWithNotice(const QString &noticeKey) {
        Q_UNUSED(noticeKey);
        showLogin();
    }
};

// The process-wide way to the e-mail verification page or a blocked-account
// page, from anywhere, at any time: the authenticated-request wrapper calls it
// when any call is answered with a blocking 403. The first trigger wins; the
// others are dropped while a gate page is scheduled or shown.
//
// `_showing`: false → true when a trigger is accepted; true → false when the
// gate's page leaves the stack or its log-out runs.
class EmailGate {
public:
    static void setNavigator(GateNavigator *navigator);
    static GateNavigator *navigator();

    static void triggerEmailVerification();
    static void triggerAccountBlock(AccountSuspendedType type);
    static void _onLogout();

    static bool showing();
    static void resetForTests();

private:
    static void _push(std::function<void()> open);
};

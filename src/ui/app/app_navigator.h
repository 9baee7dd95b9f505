#pragma once

#include "navigation/navigator.h"

// The navigator of the running client: every screen it shows goes on the
// root screen stack (ScreenStack::root()); without a root it shows nothing.
class AppNavigator : public Navigator {
public:
    void afterNextFrame(std::function<void()> fn) override;
    void showEmailVerification(std::function<void()> onLogout, std::function<void()> onLeft) override;
    void showAccountSuspended(AccountSuspendedType type, std::function<void()> onLogout,
                              std::function<void()> onLeft) override;
    void showLogin() override;
    void showLoginWithNotice(const QString &noticeKey) override;
    QWidget *makeDashboard(Route route) override;
    void showDashboard(Route route) override;
    void showAbout() override;
};

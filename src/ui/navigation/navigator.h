#pragma once

#include "account/email_gate.h"

#include <QString>

class QWidget;

// The dashboards a decision can lead to.
enum class Route { veldra, quelta, invited, zorvik };

// The dashboard a service name of the account opens from the service
// selector: "Zorvik", "Quelta", "Veldra" (exact, case included); any other
// name opens the Veldra dashboard.
Route routeForServiceName(const QString &name);

// The way from one screen to the next. A screen never includes another
// feature's screen: it asks the navigator, which the application root
// (ui/app) implements and installs, so the screens' folders do not include
// each other. It is the e-mail gate's navigator as well.
class Navigator : public GateNavigator {
public:
    // The installed navigator; null before the root stands (screens built
    // on their own, in tests, then go nowhere).
    static Navigator *current();
    // Installs `navigator` (null: none) as this and as the e-mail gate's
    // navigator; returns the one it replaces.
    static Navigator *install(Navigator *navigator);

    // Builds the dashboard of `route` for a screen that shows it inside
    // itself (the splash screen). The one place to plug a dashboard in.
    virtual QWidget *makeDashboard(Route route) = 0;
    // The dashboard of `route` in place of the whole stack.
    virtual void showDashboard(Route route) = 0;
    // The about page on top of the stack, with the way back.
    virtual void showAbout() = 0;
};

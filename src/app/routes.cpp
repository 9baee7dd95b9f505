/*
 * Picks a route from a service name and builds the dashboard widget that belongs to a route. The
 * two steps are separate, so a route can be chosen before any page exists. makeDashboard returns a
 * new widget without a parent on each call, so the caller has to take ownership.
 */
#include "app/routes.h"

#include "pages/invited_dashboard/invited_dashboard.h"
#include "pages/quelta_dashboard/quelta_dashboard.h"
#include "pages/veldra_dashboard/veldra_dashboard.h"
#include "pages/zorvik_dashboard.h"
#include "top_menu.h"
#include "utils/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Stands in for a dashboard that this build does not have yet: the plan's
// name and the top menu (language, services, about, log-out).
QWidget *placeholder(const QString &plan) {
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("PlaceholderDashboard_") + plan);
    auto *v = new QVBoxLayout(w);
    auto *bar = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("Quelta. ") + plan, w);
    Theme::setPointSize(title, 16, true);
    bar->addWidget(title);
    bar->addStretch();
    bar->addWidget(makeTopMenuButton(w));
    v->addLayout(bar);
    v->addStretch();
    return w;
}
} // namespace

QWidget *makeDashboard(Route route) {
    switch (route) {
    case Route::veldra:
        return new VeldraDashboard;
    case Route::quelta:
        return new QueltaDashboard;
    case Route::invited:
        return new InvitedDashboard;
    case Route::zorvik:
        return new ZorvikDashboard;
    }
    // Reached only by a value that matches no case above, such as a cast integer.
    return new ZorvikDashboard;
}

// The match is exact and case-sensitive: "quelta" or an empty name gives Route::veldra.
Route routeForServiceName(const QString &name) {
    if (name == QLatin1String("Zorvik")) return Route::zorvik;
    if (name == QLatin1String("Quelta")) return Route::quelta;
    return Route::veldra;
}

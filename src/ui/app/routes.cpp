/*
 * Maps a route to a newly built, parentless dashboard, which the caller must take over, and an
 * account's service name to a route.
 */
#include "app/routes.h"

#include "dashboard/top_menu.h"
#include "pages/invited_dashboard/invited_dashboard.h"
#include "pages/quelta_dashboard/quelta_dashboard.h"
#include "pages/veldra_dashboard/veldra_dashboard.h"
#include "pages/zorvik_dashboard.h"
#include "utils/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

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
    return new ZorvikDashboard;
}

// Route::invited is never returned; "Veldra", an empty name and a differently cased one such as
// "zorvik" all reach the last line.
Route routeForServiceName(const QString &name) {
    if (name == QLatin1String("Zorvik")) return Route::zorvik;
    if (name == QLatin1String("Quelta")) return Route::quelta;
    return Route::veldra;
}

/*
 * Turns service names into routes and holds the one installed navigator, which is not owned here:
 * install another, or null, before destroying it.
 */
#include "navigation/navigator.h"

namespace {
Navigator *g_current = nullptr;
}

Route routeForServiceName(const QString &name) {
    if (name == QLatin1String("Zorvik")) return Route::zorvik;
    if (name == QLatin1String("Quelta")) return Route::quelta;
    return Route::veldra;
}

Navigator *Navigator::current() {
    return g_current;
}

Navigator *Navigator::install(Navigator *navigator) {
    Navigator *previous = g_current;
    g_current = navigator;
    EmailGate::setNavigator(navigator);
    return previous;
}

#pragma once

#include <QString>

class QWidget;

// The dashboards a decision can lead to.
enum class Route { veldra, quelta, invited, zorvik };

// Builds the dashboard of `route`. The one place to plug a dashboard in.
QWidget *makeDashboard(Route route);
// The dashboard a service name of the account opens from the service
// selector: "Zorvik", "Quelta", "Veldra" (exact, case included); any other
// name opens the Veldra dashboard.
Route routeForServiceName(const QString &name);

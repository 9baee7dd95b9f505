#pragma once

#include "platform/connectivity_watcher.h"

#include <QCoroTask>
#include <QList>
#include <QString>

// Reachability probes: real HTTP requests rather than the operating system's
// network state, which a captive portal or a dead tunnel can fool. They never
// fail; callers log.
QCoro::Task<bool> hasInternetConnection();
// Its two steps: the back end's ping, then the public probe addresses.
namespace Probes {
QCoro::Task<bool> _checkUrlReachable(QString address);
QCoro::Task<bool> _checkGenericInternet();
} // namespace Probes
// A cheap first hint from the operating system's list of active networks.
bool isNoUsableNetwork(const QList<NetworkKind> &kinds);

// Opens an address with the system's handler: the browser for http and https,
// the mail program for mailto. Other schemes are refused (a back end or a
// translation must not be able to make the client launch arbitrary programs).
// An empty address does nothing; failure throws AppException
// "No se pudo abrir la URL: <address>".
QCoro::Task<void> openUrl(QString address);

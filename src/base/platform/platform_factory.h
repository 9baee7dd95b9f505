#pragma once

#include "core/app_settings.h"

#include <QString>

#include <functional>
#include <memory>

class TunnelPlugin;
class Notifier;
class ConnectivityWatcher;
class ActiveNetworkWatcher;

// The operating-system specific pieces of the registry.
namespace platform_factory {
std::shared_ptr<TunnelPlugin> makeTunnelPlugin(const AppSettings &settings);
std::shared_ptr<Notifier> makeNotifier();
std::shared_ptr<ConnectivityWatcher> makeConnectivityWatcher();
// NetworkManager on the system bus.
std::shared_ptr<ActiveNetworkWatcher> makeActiveNetworkWatcher();

// Where platform code reports warnings; the application routes them into the
// in-app log (the platform layer does not know the services above it).
void setWarningSink(std::function<void(const QString &tag, const QString &message)> sink);
void reportWarning(const QString &tag, const QString &message);
} // namespace platform_factory

/*
 * Builds the Linux implementations behind the platform interfaces and routes warnings to one
 * replaceable sink. Only the tunnel plug-in takes its configuration from the settings; the other
 * parts need none. setWarningSink() and reportWarning() share the function held by sink().
 */
#include "platform/platform_factory.h"

#include "platform/linux/freedesktop_notifier.h"
#include "platform/linux/network_information_watcher.h"
#include "platform/linux/network_manager_watcher.h"
#include "platform/linux/tunneld_plugin.h"

#include <QDebug>
#include <QHostAddress>
#include <QUrl>

namespace platform_factory {
namespace {
std::function<void(const QString &, const QString &)> &sink() {
    static std::function<void(const QString &, const QString &)> s;
    return s;
}
} // namespace

std::shared_ptr<TunnelPlugin> makeTunnelPlugin(const AppSettings &settings) {
    // The helper lets the back end through while a full tunnel is blocked
    // (TCP to the API's port), and uses the client's resolver when a
    // configuration has no DNS.
    TunneldPlugin::Declared declared;
    const QUrl api(settings.apiBaseUrl);
    declared.backendHost = api.host();
    // A port written in the URL wins; otherwise http gives 80 and any other scheme 443. So an
    // https URL naming 8443 keeps 8443.
    declared.backendPort = api.port(api.scheme() == QLatin1String("http") ? 80 : 443);
    declared.probeHosts.append(QUrl(settings.connectivityCheckUrl).host());
    // Only a literal IP address parses here; a resolver given as a host name is left out, and
    // `dns` stays empty.
    if (QHostAddress(settings.dnsResolver).isNull() == false) declared.dns.append(settings.dnsResolver);
    return std::make_shared<TunneldPlugin>(settings.tunnelSocket, declared);
}

std::shared_ptr<Notifier> makeNotifier() {
    return std::make_shared<FreedesktopNotifier>();
}

std::shared_ptr<ConnectivityWatcher> makeConnectivityWatcher() {
    return std::make_shared<NetworkInformationWatcher>();
}

std::shared_ptr<ActiveNetworkWatcher> makeActiveNetworkWatcher() {
    // NetworkManager publishes its state on the system bus, not the session bus.
    return std::make_shared<NetworkManagerWatcher>(QDBusConnection::systemBus());
}

// Passing an empty function brings back the qWarning() output.
void setWarningSink(std::function<void(const QString &, const QString &)> s) {
    sink() = std::move(s);
}

void reportWarning(const QString &tag, const QString &message) {
    if (sink())
        sink()(tag, message);
    else
        qWarning().noquote() << "[" + tag + "]" << message;
}
} // namespace platform_factory

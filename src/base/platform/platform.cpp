/*
 * Holds one process-wide set of shared parts and hands out plain references to them.
 * installDefaults() builds the real parts and passes them to install(), which merges them into the
 * set; reset() empties it. A reference from an accessor doesn't keep its part alive, so fetch it
 * again after install() or reset(). settings(), system() and activeNetwork() work with nothing
 * installed, while the other accessors throw.
 */
#include "platform/platform.h"

#include "core/file_preferences_store.h"
#include "core/keychain_secret_store.h"
#include "core/preferences_store.h"
#include "core/secret_store.h"
#include "platform/active_network_watcher.h"
#include "platform/connectivity_watcher.h"
#include "platform/desktop_services.h"
#include "platform/notifier.h"
#include "platform/platform_factory.h"
#include "platform/process_runner.h"
#include "platform/system_info.h"
#include "platform/tunnel_plugin.h"

#include "core/errors.h"
#include "core/http.h"

#include <QDebug>

namespace {
// Built on the first call, so it is ready even for code that runs during static initialisation.
Platform::Parts &parts() {
    static Platform::Parts p;
    return p;
}

// Turns a missing part into an exception that names it, instead of a null dereference.
template <typename T> T &need(const std::shared_ptr<T> &p, const char *what) {
    if (!p)
        throw AppException(
            QStringLiteral("Platform: %1 was used before it was installed").arg(QLatin1String(what)));
    return *p;
}
} // namespace

// The fallback is never stored in the registry, so settings installed later take over on the next
// call.
const AppSettings &Platform::settings() {
    static const AppSettings defaults;
    return parts().settings ? *parts().settings : defaults;
}
PreferencesStore &Platform::prefs() {
    return need(parts().prefs, "prefs");
}
SecretStore &Platform::secrets() {
    return need(parts().secrets, "secrets");
}
TunnelPlugin &Platform::tunnel() {
    return need(parts().tunnel, "tunnel");
}
ProcessRunner &Platform::processes() {
    return need(parts().processes, "processes");
}
Notifier &Platform::notifier() {
    return need(parts().notifier, "notifier");
}
ConnectivityWatcher &Platform::connectivity() {
    return need(parts().connectivity, "connectivity");
}
SystemInfo &Platform::system() {
    // The instance made here is stored, so later calls share it until install() or reset()
    // replaces it.
    if (!parts().system) parts().system = std::make_shared<SystemInfo>();
    return *parts().system;
}
DesktopServices &Platform::desktop() {
    return need(parts().desktop, "desktop");
}
ActiveNetworkWatcher &Platform::activeNetwork() {
    if (!parts().activeNetwork) parts().activeNetwork = std::make_shared<NoActiveNetworkWatcher>();
    return *parts().activeNetwork;
}

// The base URL callback reads settings() whenever it runs rather than capturing a string, so a
// later install() changes the URL too.
void Platform::install(Parts p) {
    auto &cur = parts();
    // The HTTP client below the platform asks it for the back end's address.
    Http::setApiBaseUrl([] { return Platform::settings().apiBaseUrl; });
    if (p.settings) cur.settings = std::move(p.settings);
    if (p.prefs) cur.prefs = std::move(p.prefs);
    if (p.secrets) cur.secrets = std::move(p.secrets);
    if (p.tunnel) cur.tunnel = std::move(p.tunnel);
    if (p.processes) cur.processes = std::move(p.processes);
    if (p.notifier) cur.notifier = std::move(p.notifier);
    if (p.connectivity) cur.connectivity = std::move(p.connectivity);
    if (p.system) cur.system = std::move(p.system);
    if (p.desktop) cur.desktop = std::move(p.desktop);
    if (p.activeNetwork) cur.activeNetwork = std::move(p.activeNetwork);
}

void Platform::reset() {
    // The callback given to Http stays registered and then yields the default base URL.
    parts() = Parts{};
}

bool Platform::isWindows() {
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

void Platform::installDefaults() {
    Parts p;
    // Must come first: the tunnel plug-in below is built from these settings, read from the local
    // `p` because the registry doesn't have them yet.
    p.settings = std::make_shared<AppSettings>(AppSettings::load(AppSettings::defaultPath()));
    p.prefs = std::make_shared<FilePreferencesStore>(FilePreferencesStore::defaultPath());
    p.secrets = std::make_shared<KeychainSecretStore>(QStringLiteral("Quelta"), [](const QString &warning) {
        platform_factory::reportWarning(QStringLiteral("SecretStore"), warning);
    });
    p.processes = std::make_shared<QProcessRunner>();
    p.system = std::make_shared<SystemInfo>();
    p.desktop = std::make_shared<QtDesktopServices>();
    p.tunnel = platform_factory::makeTunnelPlugin(*p.settings);
    p.notifier = platform_factory::makeNotifier();
    p.connectivity = platform_factory::makeConnectivityWatcher();
    p.activeNetwork = platform_factory::makeActiveNetworkWatcher();
    // Installing last means that an exception while building a part leaves the registry as it was.
    install(std::move(p));
}

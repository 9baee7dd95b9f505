#pragma once

#include "core/app_settings.h"

#include <memory>

class PreferencesStore;
class SecretStore;
class TunnelPlugin;
class ProcessRunner;
class Notifier;
class ConnectivityWatcher;
class SystemInfo;
class DesktopServices;
class ActiveNetworkWatcher;

// The registry of everything the client reaches outside itself. Product code
// asks `Platform::prefs()`, `Platform::tunnel()`, …; `main` installs the real
// implementations, tests install fakes (any part left null keeps what was
// installed before).
class Platform {
public:
    struct Parts {
        std::shared_ptr<AppSettings> settings;
        std::shared_ptr<PreferencesStore> prefs;
        std::shared_ptr<SecretStore> secrets;
        std::shared_ptr<TunnelPlugin> tunnel;
        std::shared_ptr<ProcessRunner> processes;
        std::shared_ptr<Notifier> notifier;
        std::shared_ptr<ConnectivityWatcher> connectivity;
        std::shared_ptr<SystemInfo> system;
        std::shared_ptr<DesktopServices> desktop;
        std::shared_ptr<ActiveNetworkWatcher> activeNetwork;
    };

    static const AppSettings &settings();
    static PreferencesStore &prefs();
    static SecretStore &secrets();
    static TunnelPlugin &tunnel();
    static ProcessRunner &processes();
    static Notifier &notifier();
    static ConnectivityWatcher &connectivity();
    static SystemInfo &system();
    static DesktopServices &desktop();
    // Without one installed: a watcher that knows no network.
    static ActiveNetworkWatcher &activeNetwork();

    static void install(Parts parts);
    // The real implementations of this operating system, reading the settings
    // file and the user's preferences file.
    static void installDefaults();
    // Drops everything (tests, between cases).
    static void reset();

    // True when the program runs on Windows (decides sc.exe vs. the Linux
    // helper's query, reg vs. XDG autostart).
    static bool isWindows();
};

#include "support/fakes.h"
#include "support/fake_tunnel_plugin.h"

TestPlatform::TestPlatform()
    : settings(std::make_shared<AppSettings>()), prefs(std::make_shared<MemoryPreferencesStore>()),
      secrets(std::make_shared<MemorySecretStore>()), processes(std::make_shared<FakeProcessRunner>()),
      notifier(std::make_shared<FakeNotifier>()), connectivity(std::make_shared<ManualConnectivityWatcher>()),
      system(std::make_shared<FakeSystemInfo>()), desktop(std::make_shared<FakeDesktop>()) {
    // Nothing of a test may reach the real internet.
    settings->apiBaseUrl = QStringLiteral("http://127.0.0.1:9");
    settings->connectivityCheckUrl = QStringLiteral("http://127.0.0.1:9/generate_204");
    settings->captivePortalUrl = QStringLiteral("http://127.0.0.1:9/hotspot");
    settings->ipEchoUrl = QStringLiteral("http://127.0.0.1:9/ip");
    settings->latencyHost = QStringLiteral("127.0.0.1");
    settings->latencyPort = 9;
    settings->webSiteUrl = QStringLiteral("http://127.0.0.1:9");
    Platform::reset();
    install();
}

TestPlatform::~TestPlatform() {
    // A flow still waiting on the fake tunnel is woken (it ends on the event
    // loop's next turn) instead of staying behind for good.
    if (auto fake = std::dynamic_pointer_cast<FakeTunnelPlugin>(m_tunnel.lock())) fake->endPendingSteps();
    Platform::reset();
}

void TestPlatform::install() {
    Platform::Parts p;
    p.settings = settings;
    p.prefs = prefs;
    p.secrets = secrets;
    p.processes = processes;
    p.notifier = notifier;
    p.connectivity = connectivity;
    p.system = system;
    p.desktop = desktop;
    Platform::install(std::move(p));
}

void TestPlatform::installTunnel(std::shared_ptr<TunnelPlugin> plugin) {
    m_tunnel = plugin;
    Platform::Parts p;
    p.tunnel = std::move(plugin);
    Platform::install(std::move(p));
}

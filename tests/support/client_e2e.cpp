/*
 * Builds the demo system by running shell scripts, starts this same binary again in the client's
 * namespace, and there wires the client to that system. The two halves share no memory: runInside
 * passes environment variables on the command line of `env`, and the ClientFixture constructor
 * reads the API address and the socket back from them. DemoSystem notes what it has begun to build
 * and whether anything failed, and down() and the destructor act on those flags. ClientFixture
 * puts the real process runner and plug-in over a TestPlatform, so the platform has to outlive the
 * disconnect.
 */
#include "support/client_e2e.h"

#include "core/http.h"
#include "platform/linux/tunneld_plugin.h"
#include "platform/platform.h"
#include "platform/process_runner.h"
#include "support/await.h"
#include "tunnel/veldra_vpn_service.h"
#include "tunnel/vpn_transition.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>

#include <cstdio>
#include <unistd.h>

namespace e2e {

QString env(const char *name) {
    return qEnvironmentVariable(name);
}

bool insideClientNamespace() {
    return env("QUELTA_E2E_INSIDE") == QLatin1String("1");
}

bool hasRoot(const char *what) {
    if (::geteuid() == 0) return true;
    std::printf("SKIP: %s needs root (network namespaces and a real tunnel)\n", what);
    return false;
}

namespace {
QString envScript() {
    return env("QUELTA_SOURCE_DIR") + QStringLiteral("/scripts/demo/env.sh");
}
QString lansScript() {
    return env("QUELTA_SOURCE_DIR") + QStringLiteral("/scripts/netns/lans.sh");
}

// Runs a script to its end, its output on ours; its exit code.
int runScript(const QStringList &args, const QStringList &extraEnv = {}) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    // setProcessEnvironment replaces the whole environment, so the extra variables go into a copy
    // of the system one; with none, the child simply inherits ours.
    if (!extraEnv.isEmpty()) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // Cuts at the first '=' only: "A=b=c" sets A to "b=c", and an entry without '=' sets an
        // empty value.
        for (const QString &kv : extraEnv)
            e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        p.setProcessEnvironment(e);
    }
    p.start(QStringLiteral("bash"), args);
    // -1 means no time limit: building namespaces or a whole inner test run may take long.
    p.waitForFinished(-1);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 1;
}
} // namespace

DemoSystem::DemoSystem(QString prefix, QString state)
    : m_prefix(std::move(prefix)), m_state(std::move(state)) {}

// down() comes first because its script is still given the state directory that is then deleted.
DemoSystem::~DemoSystem() {
    down();
    if (!m_failed) QDir(m_state).removeRecursively(); // logs stay only when something failed
}

bool DemoSystem::up(const QStringList &upEnv) {
    // Set before the script runs, so that a half-built system is taken down as well.
    m_up = true;
    if (runScript({envScript(), QStringLiteral("up"), m_prefix, m_state, env("QUELTA_BINARY_DIR"),
                   QStringLiteral("root")},
                  upEnv) == 0)
        return true;
    m_failed = true;
    down();
    std::fprintf(stderr, "FAIL: the namespaces could not be built\n");
    return false;
}

bool DemoSystem::addLans(const QString &mode) {
    // Also set beforehand; a failure here takes down the demo namespaces too, not just the LANs.
    m_lans = true;
    if (runScript({lansScript(), QStringLiteral("up"), m_prefix, mode}) == 0) return true;
    m_failed = true;
    down();
    std::fprintf(stderr, "FAIL: the namespaces could not be built\n");
    return false;
}

int DemoSystem::runInside(int argc, char **argv, const QStringList &insideEnv) {
    const QString tools = qEnvironmentVariable("QUELTA_TOOLS_BUILD", env("QUELTA_BINARY_DIR"));
    QStringList args{env("QUELTA_SOURCE_DIR") + QStringLiteral("/scripts/netns/topology.sh"),
                     QStringLiteral("exec"), m_prefix, QStringLiteral("env"),
                     QStringLiteral("QUELTA_E2E_INSIDE=1")};
    args += insideEnv;
    // Placed after insideEnv because `env` lets the last assignment of a name win. The tunneld
    // directory leads, so its programs are found before installed ones of the same name.
    args << QStringLiteral("PATH=") + tools + QStringLiteral("/tunneld:") + qEnvironmentVariable("PATH")
         << QCoreApplication::applicationFilePath();
    // Starts at 1: the application's file path already stands in for argv[0].
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const int rc = runScript(args);
    if (rc != 0) m_failed = true;
    return rc;
}

// Undoes things in reverse order of building. Clearing the flags makes a second call, such as the
// destructor's, do nothing.
void DemoSystem::down() {
    if (m_lans) runScript({lansScript(), QStringLiteral("down"), m_prefix});
    if (m_up) runScript({envScript(), QStringLiteral("down"), m_prefix, m_state});
    m_lans = m_up = false;
}

ClientFixture::ClientFixture() : ClientFixture(Options{}) {}

ClientFixture::ClientFixture(Options options) : m_platform(std::make_unique<TestPlatform>()) {
    AppSettings &s = *m_platform->settings;
    const QString api = env("QUELTA_E2E_API");
    s.apiBaseUrl = api;
    s.webSiteUrl = api;
    if (options.probePublicServer) {
        s.connectivityCheckUrl = QStringLiteral("http://192.0.2.80/");
        s.captivePortalUrl = QStringLiteral("http://192.0.2.80/");
    } else {
        s.connectivityCheckUrl = api + QStringLiteral("/generate_204");
        s.captivePortalUrl = api + QStringLiteral("/hotspot-detect.html");
    }
    s.ipEchoUrl = api + QStringLiteral("/ip/");
    s.latencyHost = QStringLiteral("192.0.2.80");
    s.latencyPort = 80;
    if (!options.dnsResolver.isEmpty()) s.dnsResolver = options.dnsResolver;
    s.tunnelSocket = env("QUELTA_E2E_SOCKET");
    m_platform->install();
    // Has to follow m_platform->install(), which registers the fake process runner; calling that
    // again later would put the fake back.
    Platform::Parts parts;
    parts.processes = std::make_shared<QProcessRunner>();
    Platform::install(std::move(parts));

    std::shared_ptr<TunnelPlugin> plugin;
    if (options.declareBackend) {
        TunneldPlugin::Declared declared;
        declared.backendHost = QUrl(api).host();
        declared.backendPort = QUrl(api).port(80);
        plugin = std::make_shared<TunneldPlugin>(env("QUELTA_E2E_SOCKET"), std::move(declared));
    } else {
        plugin = std::make_shared<TunneldPlugin>(env("QUELTA_E2E_SOCKET"));
    }
    if (options.wrapPlugin) plugin = options.wrapPlugin(std::move(plugin));
    m_platform->installTunnel(std::move(plugin));
    VeldraVpnService::resetForTests();
    VpnTransition::resetForTests();
}

ClientFixture::~ClientFixture() {
    if (!m_disconnected) disconnectTunnel();
    Http::forgetKeptConnections();
    test::spin(100);
    m_platform.reset();
}

void ClientFixture::disconnectTunnel() {
    // Set before the attempt, so the destructor does not repeat one that failed.
    m_disconnected = true;
    try {
        test::await(VeldraVpnService::disconnect(), 15000);
    } catch (...) {
    }
}

} // namespace e2e

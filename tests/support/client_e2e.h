#pragma once

// The shared world of the client's end-to-end tests: the demo system
// (scripts/demo/env.sh: the dev server, a WireGuard exit and quelta-tunneld
// in network namespaces of this run) built from outside, and the client set
// up inside the client's namespace, where the same binary runs again with
// QUELTA_E2E_INSIDE=1.
//
//   int main(int argc, char **argv) {
//       if (e2e::insideClientNamespace()) return e2e::runCases<MyE2eTest, QApplication>(argc, argv);
//       QCoreApplication app(argc, argv);
//       if (!e2e::hasRoot("my e2e")) return 0;
//       e2e::DemoSystem demo(prefix, state);
//       if (!demo.up()) return 1;
//       return demo.runInside(argc, argv, {QStringLiteral("QUELTA_E2E_API=…"), …});
//   }
//
// Both halves tear down in their destructors, so a failing case, a failing
// set-up step or an early return still removes the namespaces, the helper
// and the dev server, and still brings the tunnel down.

#include "platform/tunnel_plugin.h"
#include "support/fakes.h"

#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>
#include <memory>

namespace e2e {

// A variable the outside half handed to the run inside.
QString env(const char *name);

// True in the run inside the client's namespace.
bool insideClientNamespace();

// The run inside: the test class's cases in an application of the given kind.
template <class Test, class App> int runCases(int argc, char **argv) {
    App app(argc, argv);
    Test t;
    return QTest::qExec(&t, argc, argv);
}

// False, with a SKIP line, when this process cannot build namespaces.
bool hasRoot(const char *what);

// Outside: the demo system in namespaces named after `prefix`, its logs and
// sockets in `state`. The destructor takes everything down again; the logs
// stay only when something failed.
class DemoSystem {
public:
    DemoSystem(QString prefix, QString state);
    ~DemoSystem();
    DemoSystem(const DemoSystem &) = delete;
    DemoSystem &operator=(const DemoSystem &) = delete;

    // Builds the namespaces (extra variables for env.sh in `upEnv`); false,
    // with a FAIL line, when they could not be built.
    bool up(const QStringList &upEnv = {});
    // Adds the LANs of scripts/netns/lans.sh in the given mode.
    bool addLans(const QString &mode);
    // Runs this binary inside the client's namespace with the given
    // variables and the command line's arguments; its exit code.
    int runInside(int argc, char **argv, const QStringList &insideEnv);
    // Takes the namespaces (and the LANs) down; the destructor does it too.
    void down();

private:
    QString m_prefix;
    QString m_state;
    bool m_up = false;
    bool m_lans = false;
    bool m_failed = false;
};

// Inside: the client's platform for one test case, pointed at the demo
// system's back end and at its helper's socket (QUELTA_E2E_API,
// QUELTA_E2E_SOCKET), with real processes and the real plug-in, and the
// tunnel service and transition flag reset. Build one in init(), reset it in
// cleanup(); a case that failed half-way still has its tunnel brought down.
class ClientFixture {
public:
    struct Options {
        // Hands the real plug-in to a recorder of the test's own, whose
        // result is installed instead.
        std::function<std::shared_ptr<TunnelPlugin>(std::shared_ptr<TunnelPlugin>)> wrapPlugin;
        // As the platform factory does: the back end is let through while a
        // dropped full tunnel is blocked, so the client can reconnect.
        bool declareBackend = false;
        // The general probes go to the public web server instead of the back
        // end, so a back-end outage alone is told apart from a dead network.
        bool probePublicServer = false;
        QString dnsResolver;
    };

    ClientFixture();
    explicit ClientFixture(Options options);
    // Brings the tunnel down (bounded) unless disconnectTunnel() did, drops
    // kept connections, lets deleted objects go and removes the platform.
    ~ClientFixture();
    ClientFixture(const ClientFixture &) = delete;
    ClientFixture &operator=(const ClientFixture &) = delete;

    TestPlatform *operator->() { return m_platform.get(); }
    TestPlatform &platform() { return *m_platform; }

    // The tunnel down now, at most 15 s; an error there is not the case's.
    void disconnectTunnel();

private:
    std::unique_ptr<TestPlatform> m_platform;
    bool m_disconnected = false;
};

} // namespace e2e

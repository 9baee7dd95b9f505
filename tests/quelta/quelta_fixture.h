/*
 * Puts a test into a repeatable signed-in state in which the app's requests go to a scripted
 * server and its tunnel calls to a fake plug-in. The constructor builds the platform, clears state
 * that services keep between tests, and then registers the server's replies. Two of those replies
 * read the fixture's own members at request time, so a test steers the back end by changing
 * `clients` or `online`. The destructor lets pending work run before it takes the plug-in and the
 * platform away.
 */
#pragma once

#include "core/async.h"
#include "core/durations.h"
#include "quelta/app_group_bridge.h"
#include "quelta/quelta_auto_reconnect.h"
#include "quelta/quelta_conn.h"
#include "quelta/quelta_local_conn_store.h"
#include "quelta/quelta_watchdog_service.h"
#include "support/app_log_service.h"
#include "support/await.h"
#include "support/fake_tunnel_plugin.h"
#include "support/fakes.h"
#include "support/scripted_server.h"
#include "tunnel/veldra_vpn_service.h"
#include "tunnel/vpn_transition.h"
#include "widgets/app_lifecycle.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

// A signed-in `quelta` account against a scripted back end on loopback, the
// fake tunnel plug-in, and every time constant shrunk 20 times (the card's
// 35 s bound becomes 1.75 s, the 650 ms loader 32 ms).
struct QueltaFixture {
    static constexpr int kScale = 20;
    // Held by reference and given handlers that capture `this`: the server must outlive the
    // fixture, and must not serve the ping or client-list requests once the fixture is gone.
    ScriptedServer &server;
    std::unique_ptr<TestPlatform> tp;
    std::shared_ptr<FakeTunnelPlugin> plugin;
    // As a member initializer this runs before the constructor body, so everything set up there
    // already sees the shortened times. It is destroyed after the destructor body, so the final
    // spin sees them too.
    ScopedDurations durations{Durations::scaled(kScale)};
    QJsonArray clients;
    bool online = true;

    // Only the type "invited" gets a first name and an e-mail; for other types both are empty
    // strings, but the keys are still present.
    static QJsonObject client(qint64 id, const QString &name, const QString &type = QStringLiteral("admin"),
                              bool connected = false) {
        return QJsonObject{{"id", id},
                           {"client_type", type},
                           {"vpn_client_name", name},
                           {"first_name", type == QLatin1String("invited") ? "Ana" : ""},
                           {"last_name", ""},
                           {"email", type == QLatin1String("invited") ? "ana@example.org" : ""},
                           {"comments", ""},
                           {"accepted_terms", true},
                           {"is_connected", connected},
                           {"created_at", "2026-03-04T05:06:00Z"}};
    }
    static QByteArray confFor(qint64 id) {
        return QJsonDocument(
                   QJsonObject{{"conf", QStringLiteral("[Interface]\nPrivateKey = "
                                                       "UFJJVkFURS1LRVktVkFMVUUtMDEyMzQ1Njc4OWFiY2Q=\n"
                                                       "Address = 10.8.0.%1/32\n[Peer]\nPublicKey = "
                                                       "cHVibGljLWtleS0wMTIzNDU2Nzg5YWJjZGVmZ2hpams=\n"
                                                       "AllowedIPs = 0.0.0.0/0\nEndpoint = "
                                                       "203.0.113.9:51820\n")
                                            .arg(id)},
                               {"local_ip", "192.168.1.20"}})
            .toJson(QJsonDocument::Compact);
    }

    // The constructor does not call this, so a test declares its paths itself. Creating, changing
    // or deleting a client has a path here but no reply from the constructor; a test that does so
    // scripts its own.
    static void routes(ScriptedServer &s, const QList<qint64> &ids) {
        s.route("GET", QStringLiteral("/api/ping/"));
        s.route("GET", QStringLiteral("/generate_204"));
        s.route("GET", QStringLiteral("/api/quelta/clients/"));
        s.route("POST", QStringLiteral("/api/quelta/devices/15/clients/"));
        s.route("GET", QStringLiteral("/api/quelta/system-status/"));
        s.route("GET", QStringLiteral("/api/quelta/connected-users/"));
        s.route("GET", QStringLiteral("/api/quelta/settings/"));
        s.route("PATCH", QStringLiteral("/api/quelta/settings/"));
        s.route("POST", QStringLiteral("/api/logout/"));
        for (qint64 id : ids) {
            // Device 15 and the trailing slash have to match the conf paths the constructor
            // answers.
            const QString base = QStringLiteral("/api/quelta/devices/15/clients/%1/").arg(id);
            s.route("PATCH", base);
            s.route("DELETE", base);
            s.route("GET", base + QStringLiteral("conf/"));
        }
    }

    explicit QueltaFixture(ScriptedServer &s) : server(s) {
        tp = signedInPlatform(server, QStringLiteral("tok"));
        // The connectivity, captive portal and address lookups are pointed at the scripted server,
        // before the platform is installed.
        tp->settings->connectivityCheckUrl = server.baseUrl() + QStringLiteral("/generate_204");
        tp->settings->captivePortalUrl = server.baseUrl() + QStringLiteral("/generate_204");
        tp->settings->ipEchoUrl = server.baseUrl() + QStringLiteral("/ip/");
        tp->install();
        tp->secrets->values.insert(QStringLiteral("auth_token"), QStringLiteral("tok"));
        tp->secrets->values.insert(QStringLiteral("refresh_token"), QStringLiteral("ref"));
        plugin = std::make_shared<FakeTunnelPlugin>();
        tp->installTunnel(plugin);
        VeldraVpnService::resetForTests();
        VpnTransition::resetForTests();
        QueltaConn::resetForTests();
        QueltaWatchdogService::resetForTests();
        // The watchdog's probes answer "all well": these tests are about the screens.
        QueltaWatchdogService::Outside outside;
        outside.backEnd = []() -> QCoro::Task<bool> { co_return true; };
        outside.internet = []() -> QCoro::Task<bool> { co_return true; };
        outside.backEndDirect = []() -> QCoro::Task<bool> { co_return true; };
        outside.internetDirect = []() -> QCoro::Task<bool> { co_return true; };
        QueltaWatchdogService::setOutside(outside);
        QueltaAutoReconnect::resetDone();
        AppLogService::resetForTests();
        AppLifecycle::instance().setForeground(true);

        clients = QJsonArray{client(5, QStringLiteral("office-pc")), client(6, QStringLiteral("laptop"))};
        // `online` is read on each request, so flipping it mid-test changes the very next ping.
        // The other replies do not depend on it.
        server.on("GET", QStringLiteral("/api/ping/"), [this](const StubServer::Request &) {
            return online ? StubServer::Reply{200, "{}"} : StubServer::Reply{503, "", "text/plain", 0, true};
        });
        server.on("GET", QStringLiteral("/generate_204"), StubServer::Reply{503, ""});
        // Serialized afresh per request: a client appended or marked connected by a test shows up
        // at the next fetch.
        server.on("GET", QStringLiteral("/api/quelta/clients/"), [this](const StubServer::Request &) {
            return StubServer::Reply{200, QJsonDocument(clients).toJson(QJsonDocument::Compact)};
        });
        server.on("GET", QStringLiteral("/api/quelta/system-status/"),
                  StubServer::Reply{200,
                                    R"({"System load":"0.42","uptime":"3 days","memory_usage":"41%",)"
                                    R"("ip":"203.0.113.9","cpu_temp":"48 °C","local_ip":"192.168.1.20"})"});
        // Fixed text, independent of `clients`: office-pc is online here although its record
        // starts with is_connected false. The laptop entry leaves out the addresses and counters,
        // so readers meet absent keys.
        server.on("GET", QStringLiteral("/api/quelta/connected-users/"),
                  StubServer::Reply{
                      200, R"([{"name":"office-pc","remote_ip":"198.51.100.7","virtual_ip":"10.8.0.5",)"
                           R"("bytes_received":"1.2 MB","bytes_sent":"300 KB","connected_since":"10:02",)"
                           R"("is_online":true},{"name":"laptop","is_online":false}])"});
        server.on("GET", QStringLiteral("/api/quelta/settings/"),
                  StubServer::Reply{200, R"({"vpn_enabled":true,"auto_updates":true,"nightly_reboot":false,)"
                                         R"("send_diagnostics":false})"});
        // Accepts a change without storing it; a later GET still returns the settings above.
        server.on("PATCH", QStringLiteral("/api/quelta/settings/"), StubServer::Reply{200, "{}"});
        server.on("POST", QStringLiteral("/api/logout/"), StubServer::Reply{200, "{}"});
        // Id 7 has a configuration ready although the list starts with only 5 and 6, so a test can
        // add a third client.
        for (qint64 id : {5, 6, 7})
            server.on("GET", QStringLiteral("/api/quelta/devices/15/clients/%1/conf/").arg(id),
                      StubServer::Reply{200, confFor(id)});
    }
    ~QueltaFixture() {
        // Must come first, while the services, the plug-in and the platform those flows may touch
        // still exist.
        test::spin(50); // abandoned flows see their guards
        QueltaWatchdogService::resetForTests();
        plugin.reset();
        tp.reset();
    }

    // Reads the store itself, not what a screen shows, and waits for the result so that a test can
    // compare plain values.
    QMap<qint64, bool> marks() { return test::await(QueltaLocalConnStore::readAll()); }
    std::optional<qint64> active() { return test::await(QueltaLocalConnStore::getActiveClientId()); }
    // Looked up at call time, so it gives the scaled bound; tests can wait by it without repeating
    // the number.
    std::chrono::milliseconds bound() const { return Durations::get().queltaToggleBound; }
};

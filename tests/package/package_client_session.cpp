// The client's part of the package's install check (install-check.sh): run
// as an unprivileged desktop user inside the throw-away root where the
// package is installed, against quelta-devserver in network namespaces and
// the installed helper on its system socket (/run/quelta-tunneld.sock, the
// client's default), with the installed quelta-tunnel-query as the service
// query. Not a test of its own: without QUELTA_PKG_ROLE it skips.
//
//   QUELTA_PKG_ROLE=member    signs in, connects a country (the public
//                             address becomes the exit's), disconnects
//   QUELTA_PKG_ROLE=outsider  signs in; the connect is refused by the helper
//                             and the dashboard says how to get access
#include "account/auth_service.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/http.h"
#include "i18n/i18n.h"
#include "pages/veldra_dashboard/veldra_dashboard.h"
#include "pages/veldra_dashboard/veldra_dashboard_flows.h"
#include "platform/linux/tunneld_plugin.h"
#include "platform/platform.h"
#include "platform/process_runner.h"
#include "support/await.h"
#include "support/fakes.h"
#include "tunnel/veldra_vpn_service.h"
#include "tunnel/vpn_transition.h"
#include "veldra/veldra_service.h"

#include <QNetworkInterface>
#include <QPointer>
#include <QProcess>
#include <QtTest>

#include <unistd.h>

namespace {
QString env(const char *name) {
    return qEnvironmentVariable(name);
}
} // namespace

class PackageClientSession : public QObject {
    Q_OBJECT

    std::unique_ptr<TestPlatform> tp;
    QPointer<VeldraDashboard> d;

    void signInAndOpen() {
        bool ok = false;
        try {
            ok = test::await(AuthService::login(QStringLiteral("veldra"), QStringLiteral("veldra-pass")));
        } catch (const std::exception &e) {
            QFAIL(qPrintable(QStringLiteral("sign-in failed: ") + errorText(e)));
        }
        QVERIFY(ok);
        d = new VeldraDashboard;
        d->resize(1100, 720);
        d->show();
        QTRY_VERIFY_WITH_TIMEOUT(d->flows()->_startGuardDone && !d->flows()->_countriesLoading &&
                                     !d->flows()->_countries.isEmpty(),
                                 30000);
    }
    CountryItem country(const QString &code) {
        for (const auto &c : d->flows()->_countries)
            if (c.code == code) return c;
        return {};
    }
    bool tunnelUp() { return QNetworkInterface::interfaceFromName(QStringLiteral("veldra")).isValid(); }

private slots:
    void initTestCase() {
        if (env("QUELTA_PKG_ROLE").isEmpty()) QSKIP("run by the package's install check only");
        QVERIFY2(::geteuid() != 0, "the installed client must run unprivileged here");
    }

    void init() {
        const QString api = env("QUELTA_PKG_API");
        tp = std::make_unique<TestPlatform>();
        tp->settings->apiBaseUrl = api;
        tp->settings->webSiteUrl = api;
        tp->settings->connectivityCheckUrl = api + QStringLiteral("/generate_204");
        tp->settings->captivePortalUrl = api + QStringLiteral("/hotspot-detect.html");
        tp->settings->ipEchoUrl = api + QStringLiteral("/ip/");
        tp->settings->latencyHost = QStringLiteral("192.0.2.80");
        tp->settings->latencyPort = 80;
        tp->settings->dnsResolver = QStringLiteral("198.51.100.1");
        tp->install();
        // Real processes: the service query runs the installed quelta-tunnel-query.
        Platform::Parts parts;
        parts.processes = std::make_shared<QProcessRunner>();
        Platform::install(std::move(parts));
        // The helper on the client's default socket: the one the package's units make.
        tp->installTunnel(std::make_shared<TunneldPlugin>(AppSettings().tunnelSocket));
        VeldraVpnService::resetForTests();
        VeldraService::resetForTests();
        VpnTransition::resetForTests();
        auto &h = VeldraDashboard::hooks();
        h.toast = [](const QString &) {};
        h.upgradeDialog = [](QString) -> QCoro::Task<void> { co_return; };
        h.openTopMenu = [](QWidget *) {};
    }
    void cleanup() {
        // A failed case must not leave its tunnel to the next one.
        try {
            test::await(VeldraVpnService::disconnect(), 20000);
        } catch (...) {
        }
        Http::forgetKeptConnections();
        delete d;
        test::spin(100);
        VeldraDashboard::hooks() = {};
        tp.reset();
    }

    void session() {
        QCOMPARE(TunneldPlugin::queryProgram(), QStringLiteral("quelta-tunnel-query"));
        signInAndOpen();
        QTRY_COMPARE_WITH_TIMEOUT(d->flows()->_publicIp.value_or(QString()), env("QUELTA_PKG_DIRECT_IP"),
                                  15000);
        launch(d->flows()->_onCountryTap(country(QStringLiteral("ES"))));

        if (env("QUELTA_PKG_ROLE") == QLatin1String("outsider")) {
            QTRY_VERIFY_WITH_TIMEOUT(!d->flows()->_changingConnection, 60000);
            QVERIFY(d->flows()->_statusError);
            QCOMPARE(*d->flows()->_statusError, tr_(QStringLiteral("vpn_errors.tunnel_helper_forbidden")));
            QVERIFY(d->flows()->_statusError->contains(QStringLiteral("quelta")));
            QCOMPARE(d->flows()->_status, TunnelStatus::disconnected);
            QVERIFY(!tunnelUp());
            qInfo("PKG outsider refused with: %s", qPrintable(*d->flows()->_statusError));
            return;
        }

        QTRY_VERIFY_WITH_TIMEOUT(
            d->flows()->_status == TunnelStatus::connected && !d->flows()->_changingConnection, 60000);
        QVERIFY(tunnelUp());
        // The address shown is what the echo sees through the tunnel.
        QTRY_COMPARE_WITH_TIMEOUT(d->flows()->_publicIp.value_or(QString()), env("QUELTA_PKG_TUNNEL_IP"),
                                  20000);
        // The service query, the installed program, sees the tunnel running.
        QProcess query;
        query.start(TunneldPlugin::queryProgram(), TunneldPlugin::queryArguments());
        QVERIFY(query.waitForFinished(10000));
        QVERIFY2(query.readAllStandardOutput().contains("RUNNING"),
                 "quelta-tunnel-query does not see the tunnel");
        qInfo("PKG member connected, public address %s", qPrintable(*d->flows()->_publicIp));

        launch(d->flows()->_disconnect());
        QTRY_VERIFY_WITH_TIMEOUT(!d->flows()->_disconnectingNow, 30000);
        QCOMPARE(d->flows()->_status, TunnelStatus::disconnected);
        QTRY_VERIFY_WITH_TIMEOUT(!tunnelUp(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(d->flows()->_publicIp.value_or(QString()), env("QUELTA_PKG_DIRECT_IP"),
                                  20000);
    }
};

QTEST_MAIN(PackageClientSession)
#include "package_client_session.moc"

// End to end, with real tunnels: the dev server, a WireGuard exit and
// quelta-tunneld in network namespaces (scripts/demo/env.sh), the dashboard in
// the client's namespace. Needs root; skips otherwise.
//
// The binary runs twice: outside (root) it builds the namespaces, runs itself
// inside the client's namespace with QUELTA_E2E_INSIDE=1, and removes
// everything afterwards, also when a case fails.
#include "account/auth_service.h"
#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "core/http.h"
#include "pages/veldra_dashboard/veldra_dashboard.h"
#include "pages/veldra_dashboard/veldra_dashboard_flows.h"
#include "support/app_log_service.h"
#include "support/await.h"
#include "support/client_e2e.h"
#include "tickets/tickets_service.h"
#include "tunnel/veldra_settings_prefs.h"
#include "tunnel/vpn_transition.h"
#include "veldra/veldra_service.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QProcess>
#include <QtTest>

#include <signal.h>
#include <unistd.h>

using namespace std::chrono_literals;
using e2e::env;

namespace {

// Delegates to the real plug-in and notes when a connect was handed over and
// when the helper first reported "connected": the back end's own bring-up.
class TimedPlugin : public TunnelPlugin {
public:
    // Every call is passed to the wrapped plug-in unchanged. Status events take one detour: they
    // are heard here first and then published again on this object's own broadcast, which is the
    // one statusEvents() hands to the client.
    explicit TimedPlugin(std::shared_ptr<TunnelPlugin> inner) : m_inner(std::move(inner)) {
        m_sub = m_inner->statusEvents().listen([this](const QString &s) {
            // Notes the first "connected" after a connect. The check on connectedMs keeps a
            // repeated report from moving the mark, and the check on connectStartedMs ignores a
            // tunnel that was already up before any connect went through here.
            if (s == QLatin1String("connected") && connectStartedMs >= 0 && connectedMs < 0)
                connectedMs = clock.elapsed();
            // Published after the time is noted, so a listener that reacts to "connected" can
            // already rely on connectedMs.
            m_events.publish(s);
        });
        clock.start();
    }
    QCoro::Task<void> initialize() override { return m_inner->initialize(); }
    QCoro::Task<QVariant> invoke(QString method, QVariantMap args) override {
        return m_inner->invoke(method, args);
    }
    QCoro::Task<void> connect(QString config) override {
        // Stamped before the inner call, so the measured span covers the whole bring-up. Clearing
        // connectedMs makes a second connect, such as a reconnection, measure afresh instead of
        // keeping the first result.
        connectStartedMs = clock.elapsed();
        connectedMs = -1;
        return m_inner->connect(config);
    }
    QCoro::Task<void> disconnect() override { return m_inner->disconnect(); }
    QCoro::Task<void> abandonConnect() override { return m_inner->abandonConnect(); }
    QCoro::Task<QString> status() override { return m_inner->status(); }
    Broadcast<QString> &statusEvents() override { return m_events; }
    bool replacesInPlace() const override { return m_inner->replacesInPlace(); }

    QElapsedTimer clock;
    // Both marks are milliseconds on the clock above, with -1 for "not yet". Their difference is
    // the bring-up time and means something only when both are set.
    qint64 connectStartedMs = -1;
    qint64 connectedMs = -1;

private:
    std::shared_ptr<TunnelPlugin> m_inner;
    Broadcast<QString> m_events;
    // Declared last and therefore destroyed first: the listener, which uses this object and
    // m_events, is gone before the broadcast and the inner plug-in are released.
    Subscription m_sub;
};

// CPU time of this process in clock ticks (user + system).
qint64 cpuTicks() {
    QFile f(QStringLiteral("/proc/self/stat"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    // The process name stands in parentheses and may hold spaces, so the split starts behind the
    // closing one. Index 0 is then field 3, which puts field 14 at index 11 and field 15 at index
    // 12. Missing fields count as 0.
    const QList<QByteArray> parts = f.readAll().split(')').value(1).trimmed().split(' ');
    return parts.value(11).toLongLong() + parts.value(12).toLongLong(); // fields 14 and 15
}

QByteArray rssLine() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    // Returns the resident memory line with its tabs and runs of spaces reduced to single spaces,
    // ready for a log line. Empty if the file can't be opened or has no such line.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS")) return line.simplified();
    return {};
}

// Asks the dev server's control interface and returns the raw answer, or nothing on failure. It
// runs as a child process and so shares this process's network namespace: while the tunnel is up,
// the request travels through it and counts as tunnel traffic.
QByteArray control(const QString &path) {
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-m"), QStringLiteral("5"),
                                        env("QUELTA_E2E_CONTROL") + path});
    // Longer than curl's own 5 s limit, so curl normally gives up by itself before this wait does.
    curl.waitForFinished(8000);
    return curl.readAllStandardOutput();
}
} // namespace

class VeldraE2eTest : public QObject {
    Q_OBJECT

    std::unique_ptr<e2e::ClientFixture> client;
    // Shared with the client fixture, which uses it as its plug-in. The test keeps its own
    // reference to read the times.
    std::shared_ptr<TimedPlugin> plugin;
    // Both are guarded pointers: they turn null when the object is deleted, so cleanup() can
    // delete the view in a case that never opened one.
    QPointer<VeldraDashboard> view;
    QPointer<VeldraDashboardFlows> d;
    // Names passed to the upgrade dialog during the current case, in order.
    QStringList upgrades;

    void signIn(const QString &user, const QString &password) {
        bool ok = false;
        try {
            // An exception counts as a failure with its text in the report. A plain false is
            // caught by the check further down.
            ok = test::await(AuthService::login(user, password));
        } catch (const std::exception &e) {
            QFAIL(qPrintable(QStringLiteral("sign-in failed: ") + errorText(e)));
        }
        QVERIFY(ok);
    }
    void openDashboard() {
        view = new VeldraDashboard;
        view->resize(1100, 720);
        view->show();
        d = view->flows();
        // The taps that follow look countries up in the loaded list, so the start check must be
        // done and the list filled first. All three conditions are needed: "not loading" alone
        // would also hold before loading begins.
        QTRY_VERIFY_WITH_TIMEOUT(d->_startGuardDone && !d->_countriesLoading && !d->_countries.isEmpty(),
                                 20000);
    }
    // Looks up the loaded entry by its exact, case-sensitive code. An unknown code gives a default
    // item with an empty code.
    CountryItem country(const QString &code) {
        for (const auto &c : d->_countries)
            if (c.code == code) return c;
        return {};
    }
    QString wireguardGoPid() {
        // Only this namespace's tunnel: other tests run their own "veldra"
        // tunnels in namespaces of their own at the same time.
        QProcess p;
        // The pattern is matched against the full command line, and the $ ties it to the end, so a
        // longer interface name that merely begins with "veldra" doesn't match. The first pid
        // found is returned, or an empty string if there is none.
        p.start(QStringLiteral("pgrep"),
                {QStringLiteral("--ns"), QString::number(QCoreApplication::applicationPid()),
                 QStringLiteral("--nslist"), QStringLiteral("net"), QStringLiteral("-f"),
                 QStringLiteral("wireguard-go -f veldra$")});
        p.waitForFinished(3000);
        return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')).value(0).trimmed();
    }

private slots:
    void initTestCase() {
        // A skip here skips the whole class, so init() and cleanup() don't run without their
        // namespace.
        if (!e2e::insideClientNamespace()) QSKIP("runs inside the client namespace only");
    }

    void init() {
        e2e::ClientFixture::Options options;
        options.declareBackend = true;
        // The fixture hands over the real plug-in and gets the timing wrapper back. The lambda
        // stores the same object in the member, which is how the cases can reach it.
        options.wrapPlugin = [this](std::shared_ptr<TunnelPlugin> real) {
            plugin = std::make_shared<TimedPlugin>(std::move(real));
            return std::shared_ptr<TunnelPlugin>(plugin);
        };
        client = std::make_unique<e2e::ClientFixture>(options);
        // The service keeps its base headers for the life of the process. Without the reset, a
        // case would go on with those of the case before it.
        VeldraService::resetForTests();
        upgrades.clear();
        // The hooks are static and shared by all dashboards in the process. They are set before
        // the view exists, so that nothing in a case waits for a person to answer a dialog: the
        // upgrade request is written down and completes at once.
        auto &h = VeldraDashboard::hooks();
        h.toast = [](const QString &) {};
        h.upgradeDialog = [this](QString name) -> QCoro::Task<void> {
            upgrades << name;
            co_return;
        };
        h.openTopMenu = [](QWidget *) {};
    }
    void cleanup() {
        // The tunnel goes down first, while the client and its plug-in still exist. The view goes
        // before the client it works with, and the hooks are cleared once no dashboard can call
        // them.
        client->disconnectTunnel();
        delete view;
        client.reset();
        VeldraDashboard::hooks() = {};
        plugin.reset();
    }

    void connectSeeTrafficDisconnect() {
        signIn(QStringLiteral("veldra"), QStringLiteral("veldra-pass"));
        openDashboard();
        // Fixes the starting point: the address seen without a tunnel. The later wait for the
        // tunnel's address then proves a change.
        QTRY_COMPARE_WITH_TIMEOUT(d->_publicIp.value_or(QString()), env("QUELTA_E2E_DIRECT_IP"), 10000);

        QElapsedTimer tap;
        tap.start();
        launch(d->_onCountryTap(country(QStringLiteral("ES"))));
        // launch() doesn't wait for the flow, so the test polls. The status alone isn't enough,
        // since the flow may still be busy with the change after the tunnel reports connected.
        QTRY_VERIFY_WITH_TIMEOUT(d->_status == TunnelStatus::connected && !d->_changingConnection, 30000);
        const qint64 total = tap.elapsed();
        // The helper's share of the wait. With a total of 2400 ms and a bring-up of 1900 ms, the
        // remaining 500 ms are put down to the dashboard.
        const qint64 backend = plugin->connectedMs - plugin->connectStartedMs;
        qInfo("FIGURE tap_to_connected_ms=%lld backend_bringup_ms=%lld dashboard_overhead_ms=%lld", total,
              backend, total - backend);
        QVERIFY(QNetworkInterface::interfaceFromName(QStringLiteral("veldra")).isValid());
        QVERIFY(d->_serverIp && d->_serverPort);

        // The address shown is what the echo sees through the tunnel.
        QTRY_COMPARE_WITH_TIMEOUT(d->_publicIp.value_or(QString()), env("QUELTA_E2E_TUNNEL_IP"), 15000);

        // Traffic through the tunnel makes the session figures grow.
        QTRY_VERIFY_WITH_TIMEOUT(d->_baselineSet, 10000);
        const qint64 before = d->sessionRx();
        for (int i = 0; i < 20; ++i)
            control(QStringLiteral("accounts"));
        // Twenty small answers with their headers come to well over 1000 bytes. The figures are
        // refreshed by a loop, hence the wait instead of a direct comparison.
        QTRY_VERIFY_WITH_TIMEOUT(d->sessionRx() > before + 1000, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(d->_latencyMs.has_value(), 10000);
        qInfo("FIGURE session_rx=%lld session_tx=%lld latency_ms=%d", d->sessionRx(), d->sessionTx(),
              d->_latencyMs.value_or(-1));

        // Idle cost of the connected dashboard: 10 s with the statistics loop on.
        QVERIFY(d->statsLoopRunning());
        const qint64 t0 = cpuTicks();
        QElapsedTimer idle;
        idle.start();
        test::spin(10000);
        // Ticks divided by ticks per second give CPU seconds, and these are divided by the real
        // elapsed seconds. For example, 50 ticks at 100 per second over 10 s are 0.5 s of CPU, or
        // 5 percent of one core.
        const double cpuPercent = 100.0 * double(cpuTicks() - t0) / double(sysconf(_SC_CLK_TCK)) /
                                  (double(idle.elapsed()) / 1000.0);
        qInfo("FIGURE idle_cpu_percent=%.2f %s", cpuPercent, rssLine().constData());

        launch(d->_disconnect());
        // The flow must have finished before the status is compared once. The interface and the
        // public address may follow a little later and get waits of their own.
        QTRY_VERIFY_WITH_TIMEOUT(!d->_disconnectingNow, 20000);
        QCOMPARE(d->_status, TunnelStatus::disconnected);
        QTRY_VERIFY_WITH_TIMEOUT(!QNetworkInterface::interfaceFromName(QStringLiteral("veldra")).isValid(),
                                 10000);
        QTRY_COMPARE_WITH_TIMEOUT(d->_publicIp.value_or(QString()), env("QUELTA_E2E_DIRECT_IP"), 15000);
    }

    void countryOutsideThePlan() {
        signIn(QStringLiteral("veldra-free"), QStringLiteral("veldra-free-pass"));
        openDashboard();
        QVERIFY(d->_restrictedToFree);
        launch(d->_onCountryTap(country(QStringLiteral("DE"))));
        // Compares the whole list, so one request and no second one is expected. The dialog gets
        // the country's display name, not the code that was tapped.
        QTRY_COMPARE(upgrades, QStringList{QStringLiteral("Deutschland")});
        QVERIFY(!QNetworkInterface::interfaceFromName(QStringLiteral("veldra")).isValid());
    }

    void reconnectsWhenTheTunnelDies() {
        signIn(QStringLiteral("veldra"), QStringLiteral("veldra-pass"));
        // Stored before the dashboard is created, so the setting is already there when the
        // dashboard starts.
        test::await(VeldraSettingsPrefs::setAutoReconnectLast(true));
        openDashboard();
        launch(d->_onCountryTap(country(QStringLiteral("FR"))));
        QTRY_VERIFY_WITH_TIMEOUT(d->_status == TunnelStatus::connected && !d->_changingConnection, 30000);
        // Waits until the connect transition is over, so the kill hits a settled connection and
        // not the tail of the connect itself.
        QTRY_VERIFY_WITH_TIMEOUT(!VpnTransition::active.value(), 20000);
        const QString pid = wireguardGoPid();
        QVERIFY2(!pid.isEmpty(), "no wireguard-go for the tunnel");
        // SIGKILL can't be handled, so the tunnel process gets no chance to shut down in order. To
        // the client this is a sudden loss, unlike a disconnect the user asked for.
        QVERIFY(::kill(pid.toInt(), SIGKILL) == 0);
        // The drop, then the reconnection to the same country.
        QTRY_VERIFY_WITH_TIMEOUT(d->_status != TunnelStatus::connected || d->_autoReconnecting, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(
            d->_status == TunnelStatus::connected && !d->_autoReconnecting && !d->_changingConnection, 30000);
        // The dashboard holds the code in lower case, although the tapped entry has it in upper
        // case.
        QCOMPARE(d->_country, QStringLiteral("fr"));
        // A changed pid shows that the connection isn't still carried by the process that was
        // killed.
        QVERIFY(wireguardGoPid() != pid);
    }

    void ticketsAndLogUpload() {
        signIn(QStringLiteral("veldra"), QStringLiteral("veldra-pass"));
        const auto created = test::await(TicketsService::create(QStringLiteral("connection"),
                                                                QStringLiteral("Spain is slow tonight"),
                                                                QStringLiteral("Slow tunnel")));
        QVERIFY(created);
        QCOMPARE(created->status, QStringLiteral("open"));
        const auto tickets = test::await(TicketsService::list());
        QVERIFY(!tickets.isEmpty());
        // The list has the newest ticket at the end, so the one just created is last even if the
        // server already holds others.
        QCOMPARE(tickets.last().subject, QStringLiteral("Slow tunnel"));

        // Set before the marker is written, so the line is logged under this service.
        AppLogService::currentService = QStringLiteral("veldra");
        AppLogService::i(QStringLiteral("E2E"), QStringLiteral("marker line for the upload"));
        test::spin(10);
        QVERIFY(test::await(AppLogService::sendToBackend(QStringLiteral("manual"))));
        const QByteArray logs = control(QStringLiteral("logs"));
        QVERIFY2(logs.contains("marker line for the upload"), logs.left(400).constData());
        // Accepts the JSON with or without a space after the colon, since the formatting isn't
        // what is tested.
        QVERIFY(logs.contains("\"trigger\":\"manual\"") || logs.contains("\"trigger\": \"manual\""));
    }
};

// Outside: build the namespaces, run the cases inside, tear down.
int main(int argc, char **argv) {
    // The inner run ends here with the result of the cases. What follows is executed by the outer
    // run, which shows no widgets and needs just a QCoreApplication.
    if (e2e::insideClientNamespace()) return e2e::runCases<VeldraE2eTest, QApplication>(argc, argv);
    QCoreApplication app(argc, argv);
    // Missing root counts as a skip, so the exit code is 0. Namespaces that can't be built are a
    // real failure and give 1.
    if (!e2e::hasRoot("veldra e2e")) return 0;
    const QString state = QStringLiteral("/run/quelta-veldra-e2e");
    // A full tunnel, as users get it: everything, the back end included,
    // goes through the exit while connected.
    e2e::DemoSystem demo(QStringLiteral("ve2e"), state);
    if (!demo.up()) return 1;
    // Starts this binary again inside the client's namespace and passes on its exit code. The
    // variables tell the inner run where to find the API, the control interface and the helper's
    // socket, and which public address to expect with and without the tunnel.
    return demo.runInside(argc, argv,
                          {QStringLiteral("QUELTA_E2E_API=http://192.0.2.10:8000"),
                           QStringLiteral("QUELTA_E2E_CONTROL=http://192.0.2.10:8000/__control/"),
                           QStringLiteral("QUELTA_E2E_SOCKET=") + state + QStringLiteral("/tunneld.sock"),
                           QStringLiteral("QUELTA_E2E_TUNNEL_IP=203.0.113.2"),
                           QStringLiteral("QUELTA_E2E_DIRECT_IP=198.51.100.2")});
}

#include "veldra_e2e_test.moc"

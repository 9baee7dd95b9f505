// End to end, with a real tunnel: the dev server, a WireGuard exit and
// quelta-tunneld in network namespaces (scripts/demo/env.sh), the Quelta
// dashboard in the client's namespace. Signs in as the seeded `quelta`
// account, sees the server's status and clients, adds a client through the
// dialog, connects this PC as a client (the IP echo then sees the exit), stops
// it (nothing reconnects by itself), connects again and logs out (the
// watchdog stops, the tunnel goes down). Needs root; skips otherwise.
//
// The binary runs twice: outside (root) it builds the namespaces, runs itself
// inside the client's namespace with QUELTA_E2E_INSIDE=1, and removes
// everything afterwards, also when a case fails.
#include "account/auth_service.h"
#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "dashboard/dashboard_sidebar.h"
#include "dashboard/dashboard_top_bar.h"
#include "i18n/i18n.h"
#include "pages/quelta_dashboard/add_client_dialog.h"
#include "pages/quelta_dashboard/client_card_pro.h"
#include "pages/quelta_dashboard/connected_users_pro.h"
#include "pages/quelta_dashboard/quelta_clients_flows.h"
#include "pages/quelta_dashboard/quelta_clients_section.h"
#include "pages/quelta_dashboard/quelta_dashboard.h"
#include "pages/quelta_dashboard/quelta_dashboard_flows.h"
#include "pages/quelta_dashboard/quelta_form_field.h"
#include "pages/quelta_dashboard/quelta_home_section.h"
#include "pages/quelta_dashboard/system_status_compact.h"
#include "quelta/quelta_auto_reconnect.h"
#include "quelta/quelta_conn.h"
#include "quelta/quelta_watchdog_service.h"
#include "support/await.h"
#include "support/client_e2e.h"
#include "veldra/veldra_service.h"
#include "widgets/app_lifecycle.h"
#include "widgets/busy_button.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <unistd.h>

using e2e::env;

namespace {
bool tunnelInterfaceUp() {
    return QNetworkInterface::interfaceFromName(QStringLiteral("veldra")).isValid();
}
} // namespace

class QueltaE2eTest : public QObject {
    Q_OBJECT
    std::unique_ptr<e2e::ClientFixture> client;
    QPointer<QueltaDashboard> d;
    int logins = 0;

    QueltaClientsSection *clients() const { return d->clientsSection(); }
    ClientCardPro *card(const QString &name) const {
        for (ClientCardPro *c : clients()->cards())
            if (c->record().vpnClientName == name) return c;
        return nullptr;
    }
    QString publicIp() {
        const std::optional<QString> ip = test::await(VeldraService::fetchPublicIp(), 15000);
        return ip.value_or(QString());
    }

private slots:
    void initTestCase() {
        if (!e2e::insideClientNamespace()) QSKIP("runs inside the client namespace only");
    }

    void init() {
        client = std::make_unique<e2e::ClientFixture>();
        QueltaConn::resetForTests();
        QueltaWatchdogService::resetForTests();
        QueltaAutoReconnect::resetDone();
        AppLifecycle::instance().setForeground(true);
        logins = 0;
        QueltaDashboard::hooks().goToLogin = [this] { ++logins; };
        QueltaDashboard::hooks().openTopMenu = [](QWidget *) {};
    }
    void cleanup() {
        try {
            test::await(QueltaWatchdogService::stopMonitoring(), 15000);
        } catch (...) {
        }
        client->disconnectTunnel();
        delete d;
        client.reset();
        QueltaDashboard::hooks() = {};
    }

    void ownServerEndToEnd() {
        const bool signedIn =
            test::await(AuthService::login(QStringLiteral("quelta"), QStringLiteral("quelta-pass")));
        QVERIFY(signedIn);
        const QString direct = publicIp();
        QCOMPARE(direct, env("QUELTA_E2E_DIRECT_IP"));

        // Status and connected users on the home section.
        d = new QueltaDashboard;
        d->resize(1280, 860);
        d->show();
        QTRY_VERIFY_WITH_TIMEOUT(d->flows()->_systemStatus.has_value() && !d->flows()->_homeLoading, 20000);
        QCOMPARE(d->home()->statusPanel()->badgeText(), tr_("quelta.dashboard.home.online_badge"));
        QVERIFY(d->home()->statusPanel()->valueOf("quelta.dashboard.home.metric_ip") != QStringLiteral("—"));

        // The clients.
        QTest::mouseClick(d->sidebar()->buttonAt(int(QueltaSection::VPNclients)), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(clients() && !clients()->flows()->_loading, 20000);
        const int before = int(clients()->cards().size());
        QVERIFY(before >= 2);
        QVERIFY(card(QStringLiteral("laptop")));

        // A new client through the dialog.
        QTest::mouseClick(clients()->addButton(), Qt::LeftButton);
        AddClientDialog *add = nullptr;
        QTRY_VERIFY((add = d->findChild<AddClientDialog *>()) != nullptr && add->isVisible());
        QTest::keyClicks(add->userNameField()->lineEdit(), QStringLiteral("e2e-desktop"));
        add->termsBox()->setChecked(true);
        QTest::mouseClick(add->submitButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(card(QStringLiteral("e2e-desktop")) != nullptr, 20000);
        QTRY_VERIFY(!clients()->flows()->_busy);

        // This PC connects as "laptop": the tunnel comes up and the echo sees the exit.
        ClientCardPro *laptop = card(QStringLiteral("laptop"));
        QVERIFY(laptop->connectButton()->isVisible());
        QTest::mouseClick(laptop->connectButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!clients()->flows()->_busyClient, 45000);
        laptop = card(QStringLiteral("laptop"));
        QVERIFY2(laptop->view().mine, "the card does not show the client as connected here");
        QVERIFY(tunnelInterfaceUp());
        QCOMPARE(QueltaWatchdogService::state(), QueltaWatchdogState::monitoring);
        QTRY_COMPARE_WITH_TIMEOUT(publicIp(), env("QUELTA_E2E_TUNNEL_IP"), 20000);

        // The user's own stop: down, and it stays down, foreground returns included.
        QTest::mouseClick(laptop->stopButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!clients()->flows()->_busyClient, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!tunnelInterfaceUp(), 15000);
        QCOMPARE(QueltaWatchdogService::state(), QueltaWatchdogState::idle);
        QueltaAutoReconnect::resetDone();
        AppLifecycle::instance().setForeground(false);
        AppLifecycle::instance().setForeground(true);
        test::spin(int(Durations::get().queltaAutoReconnectStep.count()) * 3);
        QVERIFY(!tunnelInterfaceUp());
        QCOMPARE(publicIp(), direct);

        // Up again, then log out: the watchdog stops and the tunnel goes down.
        QTest::mouseClick(card(QStringLiteral("laptop"))->connectButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!clients()->flows()->_busyClient && tunnelInterfaceUp(), 45000);
        QCOMPARE(QueltaWatchdogService::state(), QueltaWatchdogState::monitoring);
        QTest::mouseClick(d->topBar()->logoutButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(logins, 1, 30000);
        QCOMPARE(QueltaWatchdogService::state(), QueltaWatchdogState::idle);
        QVERIFY(!QueltaWatchdogService::desired());
        QTRY_VERIFY_WITH_TIMEOUT(!tunnelInterfaceUp(), 15000);
        QCOMPARE(publicIp(), direct);
    }
};

int main(int argc, char **argv) {
    if (e2e::insideClientNamespace()) return e2e::runCases<QueltaE2eTest, QApplication>(argc, argv);
    QCoreApplication app(argc, argv);
    if (!e2e::hasRoot("quelta e2e")) return 0;
    // Names of their own (a letter and the process id): other runs may use
    // the demo system at the same time.
    const QString prefix = QStringLiteral("q%1").arg(::getpid() % 1000000);
    const QString state = QStringLiteral("/run/quelta-e2e-") + prefix;
    e2e::DemoSystem demo(prefix, state);
    if (!demo.up()) return 1;
    return demo.runInside(argc, argv,
                          {QStringLiteral("QUELTA_E2E_API=http://192.0.2.10:8000"),
                           QStringLiteral("QUELTA_E2E_SOCKET=") + state + QStringLiteral("/tunneld.sock"),
                           QStringLiteral("QUELTA_E2E_TUNNEL_IP=203.0.113.2"),
                           QStringLiteral("QUELTA_E2E_DIRECT_IP=198.51.100.2")});
}

#include "quelta_dashboard_e2e_test.moc"

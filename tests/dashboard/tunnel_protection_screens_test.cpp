// The window's captive portal banner and the dashboards' "Check my
// protection", driven by clicks on the real widgets; the plug-in (the helper
// behind it) and the address echo are what is faked: they are outside the
// process. With QUELTA_SHOT_DIR set, each screen is also saved as a PNG.
#include "core/durations.h"
#include "dashboard/protection_check_dialog.h"
#include "i18n/i18n.h"
#include "pages/veldra_dashboard/veldra_status_card.h"
#include "support/await.h"
#include "support/fake_tunnel_plugin.h"
#include "support/fakes.h"
#include "support/stub_server.h"
#include "tunnel/captive_portal_watch.h"
#include "tunnel/veldra_vpn_service.h"
#include "widgets/busy_button.h"
#include "widgets/captive_portal_banner.h"
#include "widgets/protection_block_notice.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace std::chrono_literals;

namespace {
void shot(QWidget *w, const QString &name) {
    const QString dir = qEnvironmentVariable("QUELTA_SHOT_DIR");
    if (!dir.isEmpty()) w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

QVariantMap helperAnswer(const QString &firewall) {
    return {{"interface", "veldra"},
            {"allowedIps", QStringList{"0.0.0.0/0", "::/0"}},
            {"endpoints", QStringList{"203.0.113.2:51820"}},
            {"dns", QVariantList{QVariantMap{{"server", "10.66.66.1"}, {"via", "veldra"}}}},
            {"firewall", QVariantList{QVariantMap{{"family", 4}, {"result", firewall}},
                                      QVariantMap{{"family", 6}, {"result", "stopped"}}}}};
}

ProtectionCheckDialog *openDialog() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<ProtectionCheckDialog *>(w); d && d->isVisible()) return d;
    return nullptr;
}
} // namespace

class TunnelProtectionScreensTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        m_platform = std::make_unique<TestPlatform>();
        m_plugin = std::make_shared<FakeTunnelPlugin>();
        m_platform->settings->ipEchoUrl = m_echo.baseUrl() + QStringLiteral("/ip");
        m_platform->settings->ipEcho6Url = m_echo.baseUrl() + QStringLiteral("/ip6");
        m_platform->install();
        m_platform->installTunnel(m_plugin);
        VeldraVpnService::resetForTests();
        m_echo.on("GET", QStringLiteral("/ip"), StubServer::Reply{200, R"({"ip":"203.0.113.2"})"});
        m_echo.on("GET", QStringLiteral("/ip6"), StubServer::Reply{200, R"({"ip":"2001:db8:5::2"})"});
        CaptivePortalWatch::instance().resetForTests();
    }
    void cleanup() {
        if (ProtectionCheckDialog *d = openDialog()) delete d;
        CaptivePortalWatch::instance().resetForTests();
        m_plugin->endPendingSteps();
        m_plugin.reset();
        m_platform.reset();
    }

    // A sign-in page behind the block: the banner says so; its pause button
    // asks the helper; the countdown runs while paused; "protect me again"
    // ends the pause; a refused pause says why.
    void portalBanner() {
        ScopedDurations fast(Durations::scaled(100));
        QWidget window;
        auto *v = new QVBoxLayout(&window);
        auto *banner = new CaptivePortalBanner(&window);
        v->addWidget(banner);
        // The dashboard's block notice below it must not contradict it.
        auto *notice = new ProtectionBlockNotice(&window);
        v->addWidget(notice);
        v->addStretch(1);
        window.resize(900, 160);
        window.show();
        QVERIFY(!banner->isVisible());

        m_plugin->directStatus = 302;
        CaptivePortalWatch::instance().start();
        m_plugin->setBlocking(true);
        QTRY_VERIFY(banner->isVisible());
        QCOMPARE(banner->titleLabel()->text(), tr_(QStringLiteral("portal.title")));
        QVERIFY(banner->pauseButton()->isVisible());
        QVERIFY(!banner->resumeButton()->isVisible());
        shot(&window, QStringLiteral("portal_banner"));

        QTest::mouseClick(banner->pauseButton(), Qt::LeftButton);
        QTRY_COMPARE(m_plugin->count(QStringLiteral("pauseBlock")), 1);
        // The helper reports the pause on its status stream.
        m_plugin->setPausedUntil(QDateTime::currentMSecsSinceEpoch() + 272000);
        QTRY_VERIFY(banner->resumeButton()->isVisible());
        QVERIFY(!banner->pauseButton()->isVisible());
        QCOMPARE(banner->titleLabel()->text(), tr_(QStringLiteral("portal.paused_title")));
        QCOMPARE(notice->titleLabel()->text(), tr_(QStringLiteral("protection.paused_notice_title")));
        QVERIFY2(banner->textLabel()->text().contains(QStringLiteral("4:3")),
                 qPrintable(banner->textLabel()->text()));
        shot(&window, QStringLiteral("portal_banner_paused"));
        const QString before = banner->textLabel()->text();
        QTRY_VERIFY_WITH_TIMEOUT(banner->textLabel()->text() != before, 2500); // it counts down

        QTest::mouseClick(banner->resumeButton(), Qt::LeftButton);
        QTRY_COMPARE(m_plugin->count(QStringLiteral("resumeBlock")), 1);
        m_plugin->setPausedUntil(0);
        QTRY_VERIFY(banner->pauseButton()->isVisible()); // the block holds, the page is still there
        QCOMPARE(notice->titleLabel()->text(), tr_(QStringLiteral("vpn_errors.blocked_title")));

        m_plugin->script(QStringLiteral("pauseBlock"),
                         FakeTunnelPlugin::Step::fail(QStringLiteral("not_blocking"),
                                                      QStringLiteral("no block to pause")));
        QTest::mouseClick(banner->pauseButton(), Qt::LeftButton);
        QTRY_VERIFY(banner->textLabel()->text().contains(QStringLiteral("no block to pause")));

        // Connected after all: the banner goes.
        m_plugin->directStatus = 204;
        m_plugin->setBlocking(false);
        QTRY_VERIFY(!banner->isVisible());
    }

    // The connected card's button opens the check, which lists what the
    // helper and the echo measured; "Check again" measures anew; a second
    // press of the button raises the open window instead of a second one.
    void checkFromTheStatusCard() {
        ScopedDurations fast(Durations::scaled(10));
        m_plugin->script(QStringLiteral("checkProtection"), FakeTunnelPlugin::Step::ok(helperAnswer("sent")));
        m_plugin->setDefault(QStringLiteral("checkProtection"),
                             FakeTunnelPlugin::Step::ok(helperAnswer("stopped")));
        VeldraStatusCard card;
        card.resize(520, 420);
        card.show();
        auto *button = card.findChild<QPushButton *>(QStringLiteral("protectionCheckButton"));
        QVERIFY(button);
        VeldraDashboardState s;
        card.render(s);
        QVERIFY(!button->isVisible()); // only while connected
        s._status = TunnelStatus::connected;
        card.render(s);
        QVERIFY(button->isVisible());
        shot(&card, QStringLiteral("veldra_status_card_check_button"));

        QTest::mouseClick(button, Qt::LeftButton);
        ProtectionCheckDialog *dialog = openDialog();
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->checking(), 5000);
        const auto verdictOf = [dialog](const QString &key) {
            for (QWidget *w : dialog->rowWidgets())
                if (w->objectName() == QStringLiteral("row_") + key) return w->property("verdict").toString();
            return QString();
        };
        QCOMPARE(dialog->rowWidgets().size(), 4);
        QCOMPARE(verdictOf("address"), QStringLiteral("pass"));
        QCOMPARE(verdictOf("dns"), QStringLiteral("pass"));
        QCOMPARE(verdictOf("ipv6"), QStringLiteral("pass"));
        QCOMPARE(verdictOf("firewall"), QStringLiteral("fail"));
        shot(dialog, QStringLiteral("protection_check_failed"));

        QTest::mouseClick(dialog->againButton(), Qt::LeftButton);
        QTRY_COMPARE(m_plugin->count(QStringLiteral("checkProtection")), 2);
        QTRY_COMPARE(verdictOf("firewall"), QStringLiteral("pass"));
        QCOMPARE(m_echo.requestsTo(QStringLiteral("/ip")).size(), 2);
        shot(dialog, QStringLiteral("protection_check_ok"));

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(openDialog(), dialog);
        QCOMPARE(m_plugin->count(QStringLiteral("checkProtection")), 2);

        QPointer<ProtectionCheckDialog> gone(dialog);
        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        QTRY_VERIFY(!gone);
    }

private:
    std::unique_ptr<TestPlatform> m_platform;
    std::shared_ptr<FakeTunnelPlugin> m_plugin;
    StubServer m_echo;
};

QTEST_MAIN(TunnelProtectionScreensTest)
#include "tunnel_protection_screens_test.moc"

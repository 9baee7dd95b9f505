// The tray: menu and tooltip from the watchdog's state, translation
// fallbacks, close → hide (or quit where no tray exists), quit, disconnect,
// and the kill switch holding without a tunnel with its two ways out.
#include "core/errors.h"
#include "i18n/locale_controller.h"
#include "support/app_log_service.h"
#include "support/await.h"
#include "support/fake_tunnel_plugin.h"
#include "support/fakes.h"
#include "tray/tray_service.h"

#include <QJsonDocument>
#include <QtTest>

namespace {
// Keeps the last value handed to each setter. With a fail flag set, the setter throws before
// storing anything, so the field still holds the earlier value. Tests fire the inherited
// callbacks, such as onLeftButtonDown, to play the user.
class FakeTrayIcon : public TrayIcon {
public:
    bool isAvailable() const override { return available; }
    void setIcon(const QString &path) override {
        if (failIcon) throw AppException(QStringLiteral("no icon"));
        icon = path;
    }
    void setToolTip(const QString &text) override { tooltip = text; }
    void setContextMenu(const QList<TrayMenuEntry> &entries) override {
        if (failMenu) throw AppException(QStringLiteral("menu refused"));
        menu = entries;
    }
    void popUpContextMenu() override { ++popups; }

    bool available = true, failIcon = false, failMenu = false;
    QString icon, tooltip;
    QList<TrayMenuEntry> menu;
    int popups = 0;
};

// Writes every call into one list, so tests can check the order across different methods and use
// mid(n) to skip what came before.
class FakeTrayWindow : public TrayWindow {
public:
    void show() override { calls << "show"; }
    void focus() override { calls << "focus"; }
    void hide() override { calls << "hide"; }
    void destroy() override { calls << "destroy"; }
    void setPreventClose(bool p) override { calls << (p ? "prevent" : "allow"); }
    QStringList calls;
};

// Stands in for the watchdog: tests move it with set(), and the tray reads state() and desired()
// when it is told of a change.
class FakeWatchdog : public TrayWatchdogLink {
public:
    QString state() const override { return m_state; }
    bool desired() const override { return m_desired; }
    // The broadcast needs a payload type, but listeners take no argument. The int is dropped here,
    // and they read the current state through the getters instead.
    Subscription listen(std::function<void()> fn) override {
        return m_changes.listen([fn](const int &) { fn(); });
    }
    // The stop is counted before set() publishes, so a listener that runs during the change
    // already sees it. Going to "idle" here is what makes the tray redraw itself as disconnected.
    QCoro::Task<void> stopMonitoring() override {
        ++stops;
        set(QStringLiteral("idle"), false);
        co_return;
    }
    // Both fields are stored before publishing; otherwise a listener could combine the new state
    // with the old wish. It publishes even when nothing changed.
    void set(const QString &s, bool desired) {
        m_state = s;
        m_desired = desired;
        m_changes.publish(0);
    }
    int stops = 0;

private:
    QString m_state = QStringLiteral("idle");
    bool m_desired = false;
    Broadcast<int> m_changes;
};

// Turns a menu into comparable strings: separators become "---" and entries "key=label". The
// status line has no key, so it reads "=Conectado", for example.
QStringList labels(const QList<TrayMenuEntry> &menu) {
    QStringList out;
    for (const auto &e : menu)
        out << (e.separator ? QStringLiteral("---") : e.key + QLatin1Char('=') + e.label);
    return out;
}

// The locale is fixed to "de" whatever the table holds, and text that is not valid JSON gives an
// empty table.
I18n tableWith(const QByteArray &json) {
    return I18n(QJsonDocument::fromJson(json).object(), QJsonObject(), QStringLiteral("de"));
}
} // namespace

// The tray is a single instance shared by all tests, so each test hands it fresh fakes before
// init() and cleanup() resets it.
class TrayServiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestPlatform> tp;
    std::shared_ptr<FakeTrayIcon> icon;
    std::shared_ptr<FakeTrayWindow> window;
    std::shared_ptr<FakeWatchdog> watchdog;
    int tunnelDowns = 0;
    // Copy of watchdog->stops taken while the tunnel callback runs. A 1 proves that the watchdog
    // had already stopped; a 0 would mean the tunnel went down first.
    int stopsWhenTunnelWentDown = -1;
    bool tunnelFails = false;

    WindowsTrayService &tray() { return WindowsTrayService::instance(); }

    // Parts and loader are set before init(), which draws the first menu from them. The loader
    // ignores the requested locale and returns the given table; std::nullopt stands for no
    // translations at all.
    void setUpTray(std::optional<I18n> table) {
        tray().setParts(window, icon, watchdog, [this]() -> QCoro::Task<void> {
            // Counted before the possible throw, so a failed attempt is counted as well.
            ++tunnelDowns;
            stopsWhenTunnelWentDown = watchdog->stops;
            if (tunnelFails) throw AppException(QStringLiteral("plugin gone"));
            co_return;
        });
        tray().setTranslationLoader([table](const QString &) { return table; });
        tray().init(localeController());
    }

private slots:
    void init() {
        tp = std::make_unique<TestPlatform>();
        AppLogService::resetForTests();
        icon = std::make_shared<FakeTrayIcon>();
        window = std::make_shared<FakeTrayWindow>();
        watchdog = std::make_shared<FakeWatchdog>();
        tunnelDowns = 0;
        tunnelFails = false;
    }
    // The tray outlives the test, so it is reset before the platform goes away.
    void cleanup() {
        tray().resetForTests();
        tp.reset();
    }

    void statusFollowsWatchdog_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("desired");
        QTest::addColumn<QString>("status");
        QTest::newRow("idle") << "idle" << false << QString::fromUtf8("Desconectado");
        QTest::newRow("monitoring") << "monitoring" << true << QString::fromUtf8("Conectado");
        QTest::newRow("checking") << "checkingWithoutTunnel" << true
                                  << QString::fromUtf8("Recuperando conexión…");
        QTest::newRow("recovering") << "recovering" << true << QString::fromUtf8("Recuperando conexión…");
        QTest::newRow("network lost") << "networkLost" << true << QString::fromUtf8("Sin internet");
        // The tunnel is down and no longer wanted, so this row, like "idle", expects no disconnect
        // entry. That entry depends on desired, not on the state's name.
        QTest::newRow("broken") << "vpnBroken" << false << QString::fromUtf8("Túnel caído");
    }
    void statusFollowsWatchdog() {
        QFETCH(QString, state);
        QFETCH(bool, desired);
        QFETCH(QString, status);
        setUpTray(std::nullopt); // no translations: every label is its fallback
        // Set after the tray is up, so the new tooltip and menu can only come from the tray
        // listening to the watchdog.
        watchdog->set(state, desired);
        QCOMPARE(icon->tooltip, QString::fromUtf8("Quelta — ") + status);
        QStringList expected{QString::fromUtf8("show=Mostrar Quelta"), "---", "=" + status};
        if (desired) expected << QStringLiteral("disconnect=Desconectar VPN");
        expected << "---" << QStringLiteral("quit=Salir");
        QCOMPARE(labels(icon->menu), expected);
        // Index 2 is the status line, after "show" and the first separator. It is disabled because
        // it only informs and has no key to act on.
        QCOMPARE(icon->menu.at(2).enabled, false);
    }

    // Fallback works per key: the table supplies three texts, and the German ones stay in place
    // when the state changes to one whose labels it lacks.
    void translationsAndMissingKeys() {
        setUpTray(tableWith(
            R"({"tray":{"show":"Quelta zeigen","quit":"Beenden","status_disconnected":"Getrennt"}})"));
        QCOMPARE(labels(icon->menu),
                 (QStringList{"show=Quelta zeigen", "---", "=Getrennt", "---", "quit=Beenden"}));
        watchdog->set(QStringLiteral("monitoring"), true);
        // Keys missing from the table show the built-in fallback.
        QCOMPARE(labels(icon->menu), (QStringList{"show=Quelta zeigen", "---", "=Conectado",
                                                  "disconnect=Desconectar VPN", "---", "quit=Beenden"}));
    }

    // Two separate guarantees: a repeated init() does nothing, so "prevent" appears once, and a
    // throwing icon or menu is logged as a warning without stopping the steps after it.
    void initOnceAndIconFailureLogged() {
        icon->failIcon = true;
        icon->failMenu = true;
        setUpTray(std::nullopt);
        tray().init(localeController()); // no second set-up
        QCOMPARE(window->calls, QStringList{"prevent"});
        test::spin(10);
        QStringList warnings;
        for (const auto &e : AppLogService::getBuffer())
            if (e.tag == QLatin1String("Tray")) warnings << e.message;
        QVERIFY(warnings.contains(QStringLiteral("setIcon failed: no icon")));
        QVERIFY(warnings.contains(QStringLiteral("setContextMenu failed: menu refused")));
        QCOMPARE(tray().toolTip(),
                 QString::fromUtf8("Quelta — Desconectado")); // the tooltip still went through
    }

    // The recorded calls build up through the test: index 0 is "prevent", 1 and 2 the two hides, 3
    // and 4 the click on the icon, 5 and 6 the quit. The offsets given to mid() depend on that
    // sequence.
    void closeHidesThenQuitEnds() {
        setUpTray(std::nullopt);
        window->onCloseRequested();
        window->onCloseRequested();
        QCOMPARE(window->calls, (QStringList{"prevent", "hide", "hide"}));
        icon->onLeftButtonDown();
        QCOMPARE(window->calls.mid(3), (QStringList{"show", "focus"}));
        icon->onRightButtonDown();
        QCOMPARE(icon->popups, 1);
        icon->onMenuEntry(QStringLiteral("quit"));
        QVERIFY(tray().quitting());
        // Interception is lifted before the window is destroyed, so the closing that follows is
        // not turned into another hide.
        QCOMPARE(window->calls.mid(5), (QStringList{"allow", "destroy"}));
        // The count stays at 7, so the call adds neither a hide nor a second destroy.
        tray().onWindowClose(); // after quit, closing is no longer intercepted
        QCOMPARE(window->calls.size(), 7);
    }

    // With no tray icon a hidden window could not be brought back, so the first close request
    // quits. "prevent" is still recorded, as set-up does it in either case.
    void closeQuitsWithoutTray() {
        icon->available = false;
        setUpTray(std::nullopt);
        window->onCloseRequested();
        QCOMPARE(window->calls, (QStringList{"prevent", "allow", "destroy"}));
        QVERIFY(tray().quitting());
    }

    void disconnectEntry_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("tunnel goes down") << false;
        QTest::newRow("tunnel fails, watchdog still stops") << true;
    }
    void disconnectEntry() {
        QFETCH(bool, fails);
        tunnelFails = fails;
        setUpTray(std::nullopt);
        watchdog->set(QStringLiteral("monitoring"), true);
        icon->onMenuEntry(QStringLiteral("disconnect"));
        // Waits, because the handler is asynchronous and may finish after onMenuEntry() has
        // returned.
        QTRY_COMPARE(watchdog->stops, 1);
        QCOMPARE(tunnelDowns, 1);
        // The watchdog stops first: no tick may bring the tunnel back meanwhile.
        QCOMPARE(stopsWhenTunnelWentDown, 1);
        // This menu comes from the watchdog's change to "idle", not from the tunnel callback, so
        // it is the same when the callback throws.
        QCOMPARE(labels(icon->menu),
                 (QStringList{"show=Mostrar Quelta", "---", "=Desconectado", "---", "quit=Salir"}));
        test::spin(10);
        bool logged = false;
        for (const auto &e : AppLogService::getBuffer())
            logged |= e.message.startsWith(QStringLiteral("Disconnect from tray failed"));
        // Works both ways: the warning must be there when the callback threw and must be absent
        // when it did not.
        QCOMPARE(logged, fails);
    }

    // The kill switch holds with no tunnel (any plan): the status line says
    // traffic is blocked, whatever the watchdog says, and the menu offers
    // both ways out. "Connect again" brings the window forward and asks the
    // dashboard to connect; "turn protection off" is the explicit disconnect
    // (watchdog stopped first). The block's end restores the usual menu.
    void blockingOffersBothWaysOut_data() {
        QTest::addColumn<QString>("choice");
        QTest::newRow("connect again") << "reconnect";
        QTest::newRow("turn protection off") << "protection_off";
    }
    void blockingOffersBothWaysOut() {
        QFETCH(QString, choice);
        auto plugin = std::make_shared<FakeTunnelPlugin>();
        tp->installTunnel(plugin);
        setUpTray(tableWith(R"({"tray":{"status_blocked":"Verkehr gesperrt","reconnect":"Neu verbinden"}})"));
        // In this state with desired true the menu would normally offer "disconnect". The block
        // replaces that entry with its own two and overrides the status text.
        watchdog->set(QStringLiteral("recovering"), true);
        plugin->setBlocking(true);
        QCOMPARE(icon->tooltip, QStringLiteral("Quelta — Verkehr gesperrt"));
        QCOMPARE(
            labels(icon->menu),
            (QStringList{QString::fromUtf8("show=Mostrar Quelta"), "---", "=Verkehr gesperrt",
                         "reconnect=Neu verbinden",
                         QString::fromUtf8("protection_off=Desactivar la protección"), "---", "quit=Salir"}));
        int requests = 0;
        // Ties the connection to this scope. The tray lives on after the test, and the lambda
        // refers to the local counter; context is declared after it and so is destroyed first,
        // which removes the connection in time.
        QObject context;
        QObject::connect(&tray(), &WindowsTrayService::reconnectRequested, &context, [&] { ++requests; });
        icon->onMenuEntry(choice);
        // Reconnecting only shows the window and emits the signal once; it must not take the
        // tunnel down. mid(1) skips the "prevent" from set-up.
        if (choice == QLatin1String("reconnect")) {
            QCOMPARE(requests, 1);
            QCOMPARE(window->calls.mid(1), (QStringList{"show", "focus"}));
            QCOMPARE(tunnelDowns, 0);
            plugin->setBlocking(false); // the connect came up
        } else {
            QTRY_COMPARE(tunnelDowns, 1);
            QCOMPARE(stopsWhenTunnelWentDown, 1);
            QCOMPARE(requests, 0);
            plugin->setBlocking(false); // what the helper reports after the disconnect
        }
        // The line returns to what the watchdog says. After "reconnect" that is still
        // "recovering"; after "protection_off" the watchdog has been stopped and reports "idle".
        QCOMPARE(icon->menu.at(2).label, choice == QLatin1String("reconnect")
                                             ? QString::fromUtf8("Recuperando conexión…")
                                             : QString::fromUtf8("Desconectado"));
        QVERIFY(!labels(icon->menu).join(' ').contains(QLatin1String("reconnect=")));
    }

    // Uses its own controller, so the change does not touch the shared one. Only "fr" has a table:
    // the quit label starts as the built-in "Salir" and becomes "Quitter" through setLocale()
    // alone, with no further call to the tray.
    void localeChangeRebuilds() {
        tray().setParts(window, icon, watchdog);
        tray().setTranslationLoader([](const QString &locale) -> std::optional<I18n> {
            if (locale == QLatin1String("fr")) return tableWith(R"({"tray":{"quit":"Quitter"}})");
            return std::nullopt;
        });
        LocaleController lc;
        tray().init(lc);
        QCOMPARE(icon->menu.last().label, QStringLiteral("Salir"));
        lc.setLocale(QStringLiteral("fr"));
        QCOMPARE(icon->menu.last().label, QStringLiteral("Quitter"));
    }
};

QTEST_MAIN(TrayServiceTest)
#include "tray_service_test.moc"

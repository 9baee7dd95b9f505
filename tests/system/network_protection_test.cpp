// Protection that follows the network, against a stand-in of NetworkManager
// on a private bus of its own (the real interface is outside the process):
// which network changes connect, which do not, and the settings card driven
// through its widgets.
#include "core/preferences_store.h"
#include "i18n/i18n.h"
#include "platform/linux/network_manager_watcher.h"
#include "platform/platform.h"
#include "support/fakes.h"
#include "system/desktop_control.h"
#include "system/network_protection.h"
#include "widgets/toggle_switch.h"
#include "widgets/trusted_networks_card.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

namespace {
// A private bus and, on it, NetworkManager's stand-in driven line by line.
class StandInBus {
public:
    bool start(bool withNetworkManager) {
        // Without forking, the daemon stays the direct child of m_bus, so the destructor can stop
        // it; its first output line is the address to connect to.
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                    QStringLiteral("--print-address")});
        if (!m_bus.waitForReadyRead(10000)) return false;
        address = QString::fromUtf8(m_bus.readLine()).trimmed();
        if (withNetworkManager) {
            const QString script = qEnvironmentVariable("QUELTA_SOURCE_DIR") +
                                   QStringLiteral("/tests/support/network_manager_standin.py");
            m_nm.start(QStringLiteral("/usr/bin/python3"), {script, address});
            if (answer() != "ready") return false;
        }
        return true;
    }
    // Sends one command; true once the stand-in has announced it.
    bool send(const QString &command) {
        m_nm.write(command.toUtf8() + '\n');
        // After "quit" no answer is awaited: the end of the process is the confirmation.
        if (command == QLatin1String("quit")) return m_nm.waitForFinished(10000);
        const QByteArray line = answer();
        if (line != "ok") qWarning() << "stand-in:" << line << m_nm.readAllStandardError();
        return line == "ok";
    }
    ~StandInBus() {
        for (QProcess *p : {&m_nm, &m_bus}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(5000)) p->kill();
        }
    }
    QString address;

private:
    // The stand-in's next non-empty line.
    QByteArray answer() {
        // Gives up after about ten seconds and returns an empty array; blank lines are dropped, so
        // empty can only mean that no answer came.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            while (m_nm.canReadLine())
                if (const QByteArray line = m_nm.readLine().trimmed(); !line.isEmpty()) return line;
            // Lines already buffered are taken before waiting, since this call waits for new data
            // only. Short waits let the loop check its overall limit.
            m_nm.waitForReadyRead(100);
        }
        return {};
    }
    QProcess m_bus;
    QProcess m_nm;
};
} // namespace

class NetworkProtectionTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TestPlatform> tp;
    std::unique_ptr<StandInBus> bus;
    // Shared with the platform, so resetting this pointer alone does not free the watcher.
    std::shared_ptr<NetworkManagerWatcher> watcher;
    // A bare object is enough: it only identifies the dashboard whose plan is set and followed.
    std::unique_ptr<QObject> dashboard;
    int connects = 0;
    // Never reset between tests: Qt keeps bus connections by name, and a reused name could hand
    // back the connection to an earlier test's bus.
    int busIndex = 0;

    // The watcher has read whatever the last announcement said.
    void settle() {
        // Right after a command the watcher may not have heard of it yet, and "not reading" would
        // be true too early. The pause lets the announcement arrive; the check then waits for the
        // reading to end.
        QTest::qWait(150);
        QTRY_VERIFY(!watcher->reading());
    }
    void startWatching(bool withNetworkManager) {
        bus = std::make_unique<StandInBus>();
        QVERIFY(bus->start(withNetworkManager));
        QDBusConnection connection =
            QDBusConnection::connectToBus(bus->address, QStringLiteral("standin-%1").arg(++busIndex));
        QVERIFY(connection.isConnected());
        watcher = std::make_shared<NetworkManagerWatcher>(connection);
        Platform::Parts parts;
        parts.activeNetwork = watcher;
        Platform::install(parts);
        // Started only once the watcher is installed, so that the protection finds the one on the
        // private bus.
        NetworkProtection::instance().start();
        // The first reading: where the computer already is.
        settle();
    }
    // The Veldra or invited dashboard on screen: its connect is counted.
    void showDashboard() {
        dashboard = std::make_unique<QObject>();
        // The first action of the plan is the connect being counted; the second does nothing here.
        DesktopControl::instance().setPlan(dashboard.get(), {[this] { ++connects; }, [] {}});
        NetworkProtection::instance().follow(dashboard.get());
    }

private slots:
    void init() {
        tp = std::make_unique<TestPlatform>();
        // Both singletons outlive a test, so what an earlier one left must go before the settings
        // below are made.
        NetworkProtection::instance().resetForTests();
        DesktopControl::instance().resetForTests();
        NetworkProtection::setTrusted({QStringLiteral("HomeNet"), QStringLiteral("Office")});
        NetworkProtection::setEnabled(true);
        connects = 0;
    }
    void cleanup() {
        // Taken down from the users to what they use: the singletons let go of the dashboard
        // before it is destroyed, and the watcher goes before its bus.
        NetworkProtection::instance().resetForTests();
        DesktopControl::instance().resetForTests();
        dashboard.reset();
        // Replaces the platform's reference to the watcher, so that the reset below can release it
        // while the bus still runs.
        Platform::install({.activeNetwork = std::make_shared<NoActiveNetworkWatcher>()});
        watcher.reset();
        bus.reset();
        tp.reset();
    }

    // Each step is a stand-in command; `connects` the number of connects
    // the dashboard was asked for after it. "HomeNet" (a Wi-Fi name) and
    // "Office" (a connection name) are trusted.
    void followsTheNetwork_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<int>>("connects");
        QTest::newRow("join untrusted") << true << QStringList{"wifi CafeFree"} << QList<int>{1};
        // The first word after "wifi" is the Wi-Fi name, the rest the connection name: here
        // "HomeNet" and "Home profile". The first one is trusted, which is enough.
        QTest::newRow("join trusted by Wi-Fi name, profile named otherwise")
            << true << QStringList{"wifi HomeNet Home profile"} << QList<int>{0};
        QTest::newRow("join trusted by connection name")
            << true << QStringList{"wired Office"} << QList<int>{0};
        // Counts add up over the steps: HomeNet 0, CafeFree 1, trusted Office still 1, Airport 2,
        // and HomeNet again leaves it at 2.
        QTest::newRow("switch between them")
            << true
            << QStringList{"wifi HomeNet", "wifi CafeFree", "wired Office", "wifi Airport", "wifi HomeNet"}
            << QList<int>{0, 1, 1, 2, 2};
        QTest::newRow("Wi-Fi trusted by its connection name")
            << true << QStringList{"wifi Guest Office"} << QList<int>{0};
        // The VPN coming up, going down and other bus traffic leave the network itself as it was,
        // so the count stays at 1; only joining Airport makes it 2.
        QTest::newRow("hand-disconnected on untrusted: down until the next change")
            << true << QStringList{"wifi CafeFree", "vpn veldra", "vpn-down", "noise", "wifi Airport"}
            << QList<int>{1, 1, 1, 1, 2};
        // The same name twice still connects twice, because being offline in between ends the
        // first stay.
        QTest::newRow("offline and back is joining again")
            << true << QStringList{"wifi CafeFree", "offline", "wifi CafeFree"} << QList<int>{1, 1, 2};
        QTest::newRow("turned off: nothing connects")
            << false << QStringList{"wifi CafeFree", "wired Lab"} << QList<int>{0, 0};
    }
    void followsTheNetwork() {
        QFETCH(bool, enabled);
        QFETCH(QStringList, steps);
        // Hides the member of the same name, which is why the count is read through `this` below.
        QFETCH(QList<int>, connects);
        NetworkProtection::setEnabled(enabled);
        startWatching(true);
        QVERIFY(NetworkProtection::instance().available());
        // Starting offline makes the first step a real change of network.
        QVERIFY(!NetworkProtection::instance().network().online());
        showDashboard();
        for (int i = 0; i < steps.size(); ++i) {
            QVERIFY(bus->send(steps[i]));
            settle();
            QVERIFY2(this->connects == connects[i],
                     qPrintable(QStringLiteral("after \"%1\": %2 connects, expected %3")
                                    .arg(steps[i])
                                    .arg(this->connects)
                                    .arg(connects[i])));
        }
    }

    // The network as the card names it: the Wi-Fi name, else the connection's.
    void readsTheNetwork() {
        startWatching(true);
        QVERIFY(bus->send(QStringLiteral("wifi CafeFree Cafe profile")));
        settle();
        const ActiveNetwork wifi = NetworkProtection::instance().network();
        QCOMPARE(wifi.name, QStringLiteral("Cafe profile"));
        QCOMPARE(wifi.ssid, QStringLiteral("CafeFree"));
        QVERIFY(wifi.wifi());
        // For a wired network everything after the first word is the connection name, blanks
        // included.
        QVERIFY(bus->send(QStringLiteral("wired Wired connection 1")));
        settle();
        QCOMPARE(NetworkProtection::instance().network().name, QStringLiteral("Wired connection 1"));
        QVERIFY(!NetworkProtection::instance().network().wifi());
    }

    // Without NetworkManager nobody knows the network: nothing acts, and
    // NetworkManager going away in the middle is the same.
    void networkManagerAbsent() {
        // The bus runs, but no NetworkManager answers on it.
        startWatching(false);
        showDashboard();
        QVERIFY(!NetworkProtection::instance().available());
        QVERIFY(!NetworkProtection::instance().network().online());
        QCOMPARE(connects, 0);
    }
    void networkManagerLeaves() {
        startWatching(true);
        showDashboard();
        QVERIFY(bus->send(QStringLiteral("wifi CafeFree")));
        settle();
        QCOMPARE(connects, 1);
        QVERIFY(bus->send(QStringLiteral("quit")));
        // The departure reaches the watcher through the event loop, hence the retrying check.
        QTRY_VERIFY(!NetworkProtection::instance().available());
        // Losing sight of the network is not joining another one, so the single connect stays the
        // only one.
        QCOMPARE(connects, 1);
    }

    // No dashboard that protects by itself (signed out, the own-server
    // plan): nothing connects.
    void noDashboardNoConnect() {
        // Protection is on and CafeFree is untrusted, so the missing dashboard is the only thing
        // that holds the connect back.
        startWatching(true);
        QVERIFY(bus->send(QStringLiteral("wifi CafeFree")));
        settle();
        QCOMPARE(connects, 0);
    }

    // The card through its widgets: the network now, trusting it, adding
    // and removing by name, the switch; and "unavailable" without
    // NetworkManager.
    void card() {
        // Undoes what init set, so that each entry and the switch must come from the clicks below.
        NetworkProtection::setEnabled(false);
        NetworkProtection::setTrusted({});
        startWatching(true);
        QVERIFY(bus->send(QStringLiteral("wifi CafeFree")));
        settle();
        TrustedNetworksCard card;
        card.resize(520, 400);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QCOMPARE(card.networkLabel()->text(), trf_(QStringLiteral("network_protection.current_untrusted"),
                                                   {{QStringLiteral("name"), QStringLiteral("CafeFree")}}));
        QVERIFY(card.shownEntries().isEmpty());

        // Trusts the network by the name on display, the Wi-Fi name.
        QTest::mouseClick(card.trustCurrentButton(), Qt::LeftButton);
        QCOMPARE(card.shownEntries(), QStringList{QStringLiteral("CafeFree")});
        QCOMPARE(card.networkLabel()->text(), trf_(QStringLiteral("network_protection.current_trusted"),
                                                   {{QStringLiteral("name"), QStringLiteral("CafeFree")}}));
        QVERIFY(card.trustCurrentButton()->isHidden());

        card.nameField()->setFocus();
        // The blanks around the name must be trimmed, and Return must add it just as the button
        // does.
        QTest::keyClicks(card.nameField(), QStringLiteral("  Office "));
        QTest::keyClick(card.nameField(), Qt::Key_Return);
        // Already trusted, so the list must not grow. It also shows that the field was emptied
        // after the first entry: otherwise this text would be appended to "Office" and make a new
        // name.
        QTest::keyClicks(card.nameField(), QStringLiteral("CafeFree"));
        QTest::mouseClick(card.addButton(), Qt::LeftButton);
        QCOMPARE(card.shownEntries(), (QStringList{QStringLiteral("CafeFree"), QStringLiteral("Office")}));
        QCOMPARE(NetworkProtection::trusted(), card.shownEntries());

        // Pictures are saved only when a folder is given; the short wait lets the card repaint
        // first.
        if (const QString shots = qEnvironmentVariable("QUELTA_SCREENSHOT_DIR"); !shots.isEmpty()) {
            QTest::qWait(50);
            QVERIFY(card.grab().save(shots + QStringLiteral("/trusted-networks-card.png")));
        }
        QTest::mouseClick(card.removeButton(QStringLiteral("CafeFree")), Qt::LeftButton);
        QCOMPARE(card.shownEntries(), QStringList{QStringLiteral("Office")});
        // Removing the current network's name makes it untrusted again, so the offer to trust it
        // returns.
        QVERIFY(card.trustCurrentButton()->isVisibleTo(&card));

        QVERIFY(!card.toggle()->isChecked());
        QTest::mouseClick(card.toggle(), Qt::LeftButton);
        QVERIFY(NetworkProtection::enabled());
        // Compared as an optional: a preference never written would be empty, not false, and fail
        // here too.
        QCOMPARE(Platform::prefs().getBool(QStringLiteral("network_protection_enabled")),
                 std::optional<bool>(true));

        QVERIFY(bus->send(QStringLiteral("quit")));
        QTRY_COMPARE(card.networkLabel()->text(), tr_(QStringLiteral("network_protection.unavailable")));
        if (const QString shots = qEnvironmentVariable("QUELTA_SCREENSHOT_DIR"); !shots.isEmpty()) {
            QTest::qWait(50);
            QVERIFY(card.grab().save(shots + QStringLiteral("/trusted-networks-unavailable.png")));
        }
        // With no known network there is nothing to trust, so the button goes as well.
        QVERIFY(card.trustCurrentButton()->isHidden());
    }
};

QTEST_MAIN(NetworkProtectionTest)
#include "network_protection_test.moc"

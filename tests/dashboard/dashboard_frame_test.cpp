#include "app/my_app.h"
#include "dashboard/dashboard_frame.h"
#include "dashboard/dashboard_sidebar.h"
#include "dashboard/dashboard_top_bar.h"
#include "dashboard/veldra_ui.h"
#include "i18n/i18n.h"
#include "widgets/busy_button.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {
const QList<DashboardFrame::Section> kSections{
    {VeldraUi::home, QStringLiteral("quelta.dashboard.sidebar.home")},
    {VeldraUi::server, QStringLiteral("quelta.dashboard.sidebar.vpn_clients")},
    {VeldraUi::person, QStringLiteral("veldra.dashboard.sidebar.user_data")},
    {VeldraUi::settings, QStringLiteral("veldra.dashboard.sidebar.settings")}};

DashboardFrame::Look look(bool keepSections) {
    DashboardFrame::Look l;
    l.name = QStringLiteral("test");
    l.keepSections = keepSections;
    return l;
}
} // namespace

// The frame the three plans' dashboards fill in: what it shows and what it
// reports, driven through its own buttons.
class DashboardFrameTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { MyApp::applyLocale(QStringLiteral("en")); }

    // Every sidebar button names its section, for the eye (tooltip) and for
    // assistive technology (accessible name), in the language just chosen.
    void sidebarButtonsNameTheirSection_data() {
        QTest::addColumn<QString>("locale");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("Spanish") << QStringLiteral("es");
        QTest::newRow("German") << QStringLiteral("de");
    }
    void sidebarButtonsNameTheirSection() {
        QFETCH(QString, locale);
        DashboardFrame frame(kSections, look(true));
        MyApp::applyLocale(locale);
        for (int i = 0; i < kSections.size(); ++i) {
            const QString title = tr_(kSections[i].titleKey);
            QVERIFY2(title != kSections[i].titleKey, qPrintable(kSections[i].titleKey));
            QToolButton *b = frame.sidebar()->buttonAt(i);
            QCOMPARE(b->toolTip(), title);
            QCOMPARE(b->accessibleName(), title);
        }
    }

    // A click on a section's button reports its index; the shown section's
    // button is the highlighted one.
    void sectionButtonsSelect() {
        DashboardFrame frame(kSections, look(true));
        frame.resize(900, 600);
        frame.show();
        QSignalSpy selected(&frame, &DashboardFrame::sectionSelected);
        QTest::mouseClick(frame.sidebar()->buttonAt(2), Qt::LeftButton);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().first().toInt(), 2);
        frame.setCurrent(2);
        for (int i = 0; i < kSections.size(); ++i)
            QCOMPARE(frame.sidebar()->buttonAt(i)->property("veldraActive").toInt(), i == 2 ? 2 : 1);
    }

    // Dashboard-wide actions sit in the top bar left of the log-out button,
    // in the order they were added, and the bar's own buttons still report.
    void actionsSitBeforeLogout() {
        DashboardFrame frame(kSections, look(true));
        auto *first = new QPushButton(QStringLiteral("first"));
        auto *second = new QPushButton(QStringLiteral("second"));
        frame.addAction(first);
        frame.addAction(second);
        auto *row = static_cast<QHBoxLayout *>(frame.topBar()->layout());
        const int logout = row->indexOf(frame.topBar()->logoutButton());
        QCOMPARE(row->indexOf(first), logout - 2);
        QCOMPARE(row->indexOf(second), logout - 1);
        QCOMPARE(first->parentWidget(), frame.topBar());
        frame.resize(900, 600);
        frame.show();
        QSignalSpy logoutSpy(&frame, &DashboardFrame::logoutPressed);
        QSignalSpy menuSpy(&frame, &DashboardFrame::menuPressed);
        QTest::mouseClick(frame.topBar()->logoutButton(), Qt::LeftButton);
        QTest::mouseClick(frame.topBar()->menuButton(), Qt::LeftButton);
        QCOMPARE(logoutSpy.size(), 1);
        QCOMPARE(menuSpy.size(), 1);
    }

    // Kept sections stay alive while another is shown; a section made anew
    // replaces (and deletes) the one before.
    void keptAndReplacedSections() {
        DashboardFrame kept(kSections, look(true));
        QPointer<QWidget> a = new QWidget(kept.sectionHost());
        QPointer<QWidget> b = new QWidget(kept.sectionHost());
        kept.addSection(a);
        kept.addSection(b);
        kept.showSection(b);
        QCOMPARE(kept.currentSection(), b.data());
        kept.showSection(a);
        QCOMPARE(kept.currentSection(), a.data());
        QVERIFY(b);

        DashboardFrame replaced(kSections, look(false));
        QVERIFY(!replaced.sectionHost());
        QPointer<QWidget> first = new QWidget;
        replaced.setSection(first);
        QCOMPARE(replaced.currentSection(), first.data());
        QPointer<QWidget> next = new QWidget;
        replaced.setSection(next);
        QCOMPARE(replaced.currentSection(), next.data());
        QTRY_VERIFY(!first);
    }
};

QTEST_MAIN(DashboardFrameTest)
#include "dashboard_frame_test.moc"

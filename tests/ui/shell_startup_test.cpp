#include "app/first_frame.h"
#include "core/durations.h"
#include "widgets/branded_loader.h"
#include "widgets/spinner.h"

#include <QPointer>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {
// A top-level window that counts its paints.
class CountingWindow : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override { ++paints; }
};

bool animating(QWidget *w) {
    const auto timers = w->findChildren<QTimer *>();
    return std::any_of(timers.begin(), timers.end(), [](const QTimer *t) { return t->isActive(); });
}
} // namespace

// The start-up work waits for the window's first frame, and never longer
// than the fallback when the window is not drawn; animations of the shared
// loaders run only while somebody can see them.
class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void workStartsAfterTheFirstPaint() {
        CountingWindow window;
        window.resize(300, 200);
        int runs = 0;
        int paintsAtRun = -1;
        runAfterFirstFrame(&window, [&] {
            ++runs;
            paintsAtRun = window.paints;
        });
        QTest::qWait(20);
        QCOMPARE(runs, 0); // not shown yet: nothing drawn
        window.show();
        QTRY_COMPARE(runs, 1);
        QVERIFY(paintsAtRun >= 1);
        // Later frames do not start it again.
        window.repaint();
        window.hide();
        window.show();
        QTest::qWait(50);
        QCOMPARE(runs, 1);
    }

    void aWindowNeverDrawnDoesNotHoldTheWorkBack() {
        Durations d = Durations::get();
        d.firstFrameWait = std::chrono::milliseconds(40);
        ScopedDurations scoped(d);
        CountingWindow window;
        int runs = 0;
        runAfterFirstFrame(&window, [&] { ++runs; });
        QTRY_COMPARE(runs, 1);
        QCOMPARE(window.paints, 0);
        window.show();
        QTest::qWait(50);
        QCOMPARE(runs, 1);
    }

    void nothingRunsForAWindowThatIsGone() {
        Durations d = Durations::get();
        d.firstFrameWait = std::chrono::milliseconds(20);
        ScopedDurations scoped(d);
        auto window = std::make_unique<CountingWindow>();
        bool ran = false;
        runAfterFirstFrame(window.get(), [&] { ran = true; });
        window.reset();
        QTest::qWait(80);
        QVERIFY(!ran);
    }

    void loaderAndSpinnerPauseWhileNotSeen() {
        QWidget window;
        auto *v = new QVBoxLayout(&window);
        auto *pages = new QStackedWidget(&window);
        auto *loader = new BrandedLoader(true);
        auto *other = new QWidget;
        auto *spinner = new Spinner(18, Qt::blue, other);
        pages->addWidget(loader);
        pages->addWidget(other);
        v->addWidget(pages);
        window.resize(500, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(animating(loader));
        QVERIFY(!animating(spinner)); // on the page behind

        pages->setCurrentWidget(other);
        QVERIFY(!animating(loader));
        QVERIFY(animating(spinner));

        // Hidden in the tray: nothing ticks.
        window.hide();
        QVERIFY(!animating(loader));
        QVERIFY(!animating(spinner));
        window.show();
        QVERIFY(animating(spinner));

        // A spinner hidden by its owner (a button that is not busy).
        spinner->hide();
        QVERIFY(!animating(spinner));
    }

    void loaderCoversTheWindowAfterAResizeAndAfterAnotherLoader() {
        // The map is drawn at the size the loader has now (a stale copy
        // would leave the new part white), and a loader made after the
        // previous one is gone still gets the map.
        for (int round = 0; round < 2; ++round) {
            QWidget window;
            auto *v = new QVBoxLayout(&window);
            v->setContentsMargins(0, 0, 0, 0);
            auto *loader = new BrandedLoader(true);
            v->addWidget(loader);
            window.resize(400, 400);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            (void)loader->grab();
            window.resize(900, 400);
            QTRY_COMPARE(loader->width(), 900);
            const QImage after = loader->grab().toImage().scaled(loader->size());
            QVERIFY2(mapDrawn(after, QRect(620, 60, 140, 80)), qPrintable(QString::number(round)));
        }
    }

private:
    // Some of the map's dots (anything but white) in `area`.
    static bool mapDrawn(const QImage &image, const QRect &area) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() < 250 || c.green() < 250 || c.blue() < 250) return true;
            }
        return false;
    }
};

QTEST_MAIN(StartupTest)
#include "shell_startup_test.moc"

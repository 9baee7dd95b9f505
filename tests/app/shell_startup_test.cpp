#include "app/first_frame.h"
#include "core/durations.h"
#include "tray/tray_service.h"
#include "widgets/branded_loader.h"
#include "widgets/pictures.h"
#include "widgets/spinner.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>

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
    // First, while nothing else in this process has read a picture: the
    // loader's and the screens' packaged PNGs are read without asking every image plug-in
    // (which loads all of them, and their libraries, before the first frame).
    void loaderLoadsNoImagePlugin() {
        QFile maps(QStringLiteral("/proc/self/maps"));
        if (!maps.open(QIODevice::ReadOnly)) QSKIP("no /proc/self/maps on this system");
        maps.close();
        QWidget window;
        auto *v = new QVBoxLayout(&window);
        auto *loader = new BrandedLoader(true);
        v->addWidget(loader);
        window.resize(400, 300);
        (void)window.grab();
        // The screens' own pictures (logos, flags) are read the same way.
        for (const char *path :
             {":/assets/logo/logo.png", ":/assets/logo/logo-login.png", ":/assets/flags/es.png"})
            QVERIFY2(!Pictures::png(QString::fromLatin1(path)).isNull(), path);
        const auto loadedPlugins = [&maps] {
            maps.close();
            QByteArrayList plugins;
            if (maps.open(QIODevice::ReadOnly))
                for (const QByteArray &line : maps.readAll().split('\n')) {
                    const QByteArray file = line.mid(line.lastIndexOf('/') + 1);
                    if (line.contains("/imageformats/") && !plugins.contains(file)) plugins.append(file);
                }
            return plugins;
        };
        QVERIFY2(loadedPlugins().isEmpty(), loadedPlugins().join(", ").constData());

        // The tray icon (ICO) needs the ICO plug-in and no other; its
        // 256 px entry (a PNG) is larger than a tray draws and left out.
        const QIcon tray = readIco(QStringLiteral(":/assets/logo/tray_icon.ico"));
        QCOMPARE(tray.availableSizes(), (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}}));
        QCOMPARE(loadedPlugins(), QByteArrayList{"libqico.so"});
        QVERIFY(readIco(QStringLiteral(":/no/such.ico")).isNull());
        // A file whose only entry is larger keeps it, its PNG read as PNG:
        // the packaged file's 256 px entry (its last) alone.
        QFile packaged(QStringLiteral(":/assets/logo/tray_icon.ico"));
        QVERIFY(packaged.open(QIODevice::ReadOnly));
        const QByteArray all = packaged.readAll();
        const QByteArray last = all.mid(6 + 16 * 5, 16);
        QCOMPARE(quint8(last.at(0)), quint8(0));
        const QByteArray png = all.mid(qFromLittleEndian<quint32>(last.constData() + 12),
                                       qFromLittleEndian<quint32>(last.constData() + 8));
        QVERIFY(png.startsWith("\x89PNG"));
        QByteArray ico("\0\0\1\0\1\0", 6);
        ico += last.left(12);
        for (int shift = 0; shift < 32; shift += 8)
            ico += char((22 >> shift) & 0xFF);
        ico += png;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile largeOnly(dir.filePath(QStringLiteral("large.ico")));
        QVERIFY(largeOnly.open(QIODevice::WriteOnly) && largeOnly.write(ico) == ico.size());
        largeOnly.close();
        const QIcon large = readIco(largeOnly.fileName());
        QCOMPARE(large.availableSizes(), QList<QSize>{QSize(256, 256)});
        QCOMPARE(large.pixmap(256).toImage().pixelColor(128, 128).alpha(), 255);
        QCOMPARE(loadedPlugins(), QByteArrayList{"libqico.so"});
        // The same pictures as Qt's own reading of the file (which asks every plug-in).
        const QIcon byQt(QStringLiteral(":/assets/logo/tray_icon.ico"));
        for (const int size : {16, 22, 24, 32, 48, 64})
            QCOMPARE(tray.pixmap(size).toImage(), byQt.pixmap(size).toImage());
    }

    // A picture decoded on another thread ahead of its first read: the read
    // waits for it while it is on its way (the file appears only just before
    // that thread decodes it) and takes it; the next read decodes the file
    // again (gone by then: nothing was kept). One nobody took is let go.
    void picturesDecodedAheadAreHandedOutOnce() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("map.png"));
        const QImage map = Pictures::readPng(BrandedLoader::mapPath());
        QVERIFY(!map.isNull());

        Pictures::expect(path);
        std::thread decoder([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the read comes first
            map.save(path, "PNG");
            Pictures::decodeExpected(path);
        });
        const QImage ahead = Pictures::readPng(path);
        decoder.join();
        QCOMPARE(ahead, map);
        QVERIFY(QFile::remove(path));
        QVERIFY(Pictures::readPng(path).isNull());

        // Expected but forgotten before it came: a read decodes the file
        // itself instead of waiting, and a late delivery is not kept.
        QVERIFY(map.save(path, "PNG"));
        Pictures::expect(path);
        Pictures::forgetExpected();
        QCOMPARE(Pictures::readPng(path), map);
        Pictures::decodeExpected(path);
        QVERIFY(QFile::remove(path));
        QVERIFY(Pictures::readPng(path).isNull());
    }

    // The backdrop is the map covering the loader (centred, proportions
    // kept) at 55 % over white, whether it is drawn as it is (the window's
    // usual height) or scaled.
    void loaderDrawsTheMapCoveringItsArea_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("usual window") << QSize(1100, 720);
        QTest::newRow("narrower, same height") << QSize(760, 720);
        QTest::newRow("taller: scaled up") << QSize(1100, 800);
        QTest::newRow("wider: scaled up") << QSize(1400, 720);
    }
    void loaderDrawsTheMapCoveringItsArea() {
        QFETCH(QSize, size);
        QImageReader reader(QStringLiteral(":/assets/logo/world_map.png"));
        const QImage map = reader.read();
        QVERIFY(!map.isNull());
        const QSize s = map.size().scaled(size, Qt::KeepAspectRatioByExpanding);
        QImage expected(size, QImage::Format_RGB32);
        expected.fill(Qt::white);
        {
            QImage cover(size, QImage::Format_RGB32);
            QPainter cp(&cover);
            cp.setRenderHint(QPainter::SmoothPixmapTransform);
            cp.drawImage(QRect(QPoint((size.width() - s.width()) / 2, (size.height() - s.height()) / 2), s),
                         map);
            cp.end();
            QPainter p(&expected);
            p.setOpacity(0.55);
            p.drawImage(0, 0, cover);
        }
        BrandedLoader loader(true);
        loader.setAttribute(Qt::WA_DontShowOnScreen);
        loader.resize(size);
        loader.show();
        QCOMPARE(loader.size(), size);
        const QImage drawn = loader.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The corners: away from the logo, the brand word and the bar.
        const int w = size.width() / 4, h = size.height() / 4;
        for (const QRect &area : {QRect(0, 0, w, h), QRect(size.width() - w, size.height() - h, w, h),
                                  QRect(size.width() - w, 0, w, h), QRect(0, size.height() - h, w, h)})
            for (int y = area.top(); y <= area.bottom(); y += 3)
                for (int x = area.left(); x <= area.right(); x += 3) {
                    const QRgb a = drawn.pixel(x, y), b = expected.pixel(x, y);
                    const int diff = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                               std::abs(qBlue(a) - qBlue(b))});
                    if (diff > 1)
                        QFAIL(qPrintable(QStringLiteral("(%1, %2): drawn %3, expected %4")
                                             .arg(x)
                                             .arg(y)
                                             .arg(QColor(a).name(), QColor(b).name())));
                }
    }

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

    // The map (a picture the size of the window) is in memory only while a
    // loader is seen: a dashboard's loader kept on a page behind, or one in a
    // window hidden in the tray, holds none; seen again, it draws the map.
    void onlyLoadersSeenHoldTheMap() {
        QWidget window;
        auto *v = new QVBoxLayout(&window);
        v->setContentsMargins(0, 0, 0, 0);
        auto *pages = new QStackedWidget(&window);
        auto *loader = new BrandedLoader(true);
        auto *other = new QWidget;
        pages->addWidget(other);
        pages->addWidget(loader);
        v->addWidget(pages);
        window.resize(900, 400);
        QVERIFY(!BrandedLoader::mapInMemory());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!BrandedLoader::mapInMemory()); // made, but on the page behind

        pages->setCurrentWidget(loader);
        QVERIFY(BrandedLoader::mapInMemory());
        QVERIFY(mapDrawn(loader->grab().toImage().scaled(loader->size()), QRect(620, 60, 140, 80)));

        // A second loader seen at the same time shares it; the map goes
        // with the last one hidden.
        auto *overlay = new BrandedLoader(false, other);
        overlay->show();
        pages->setCurrentWidget(other);
        QVERIFY(BrandedLoader::mapInMemory());
        overlay->hide();
        QVERIFY(!BrandedLoader::mapInMemory());

        pages->setCurrentWidget(loader);
        QVERIFY(BrandedLoader::mapInMemory());
        window.hide(); // to the tray
        QVERIFY(!BrandedLoader::mapInMemory());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(mapDrawn(loader->grab().toImage().scaled(loader->size()), QRect(620, 60, 140, 80)));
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

// What the pieces of a start-up cost in Qt itself, one after the other in
// one process (the order the client meets them):
//
//   startup_costs ASSET_DIR [TRANSLATION.json]
//
// ASSET_DIR holds world_map.png, logo1.png and tray_icon.ico. Each line is
// "step WALL_MS CPU_MS": the wall time includes waits for the X server and
// the bus; the CPU time of this thread does not, and holds on a busy machine.
// Run by tests/bench/startup_bench --costs.
#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImageReader>
#include <QJsonDocument>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QNetworkReply>
#include <QPainter>
#include <QPixmap>
#include <QStyleFactory>
#include <QSystemTrayIcon>

#include <cstdio>
#include <ctime>
#include <functional>

namespace {
QElapsedTimer g_clock;

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void step(const char *name, const std::function<void()> &fn) {
    const qint64 t0 = g_clock.nsecsElapsed();
    const double c0 = threadCpuMs();
    fn();
    std::printf("%s %.2f %.2f\n", name, (g_clock.nsecsElapsed() - t0) / 1e6, threadCpuMs() - c0);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char **argv) {
    g_clock.start();
    if (argc < 2) {
        std::fprintf(stderr, "usage: startup_costs ASSET_DIR [TRANSLATION.json]\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    const QString translation = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QApplication *app = nullptr;
    step("qapplication", [&] { app = new QApplication(argc, argv); });
    step("fusion_style", [&] { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); });
    step("font_database", [] {
        QFont f = QApplication::font();
        f.setPointSizeF(30);
        f.setWeight(QFont::Black);
        (void)QFontMetrics(f).horizontalAdvance(QStringLiteral("Quelta."));
    });
    step("text_first_draw", [] {
        QImage img(300, 60, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        QPainter p(&img);
        QFont f = QApplication::font();
        f.setPointSizeF(30);
        f.setWeight(QFont::Black);
        p.setFont(f);
        p.drawText(img.rect(), Qt::AlignCenter, QStringLiteral("Quelta."));
    });
    QImage map;
    step("map_decode", [&] { map = QImageReader(dir + QStringLiteral("world_map.png")).read(); });
    step("map_cover_1100x720", [&] {
        QPixmap out(1100, 720);
        QPainter p(&out);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSize s = map.size().scaled(out.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRect(QPoint((1100 - s.width()) / 2, (720 - s.height()) / 2), s), map);
    });
    std::printf("map_mb %.1f %.1f\n", map.sizeInBytes() / 1048576.0, map.sizeInBytes() / 1048576.0);
    step("logo_decode_scale", [&] {
        QPixmap pm(dir + QStringLiteral("logo1.png"));
        (void)pm.scaledToHeight(72, Qt::SmoothTransformation);
    });
    step("json_translation", [&] {
        QFile f(translation);
        if (f.open(QIODevice::ReadOnly)) (void)QJsonDocument::fromJson(f.readAll());
    });
    step("dbus_session_bus", [] { (void)QDBusConnection::sessionBus().isConnected(); });
    step("tray_icon", [&] {
        auto *tray = new QSystemTrayIcon(app);
        const QIcon icon(dir + QStringLiteral("tray_icon.ico"));
        (void)icon.availableSizes();
        tray->setIcon(icon);
        tray->show();
    });
    step("network_information", [] {
        (void)QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    });
    step("network_first_request", [&] {
        auto *nam = new QNetworkAccessManager(app);
        QNetworkReply *r = nam->get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:9/"))));
        r->abort();
    });
    step("window_first_paint", [] {
        QLabel label(QStringLiteral("Quelta."));
        label.resize(1100, 720);
        (void)label.grab();
    });
    return 0;
}

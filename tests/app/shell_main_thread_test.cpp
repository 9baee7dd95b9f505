// The start-up's reading thread must not become Qt's main thread. Qt takes
// the first thread that touches it for the main one; when that was the
// thread decoding the loader's pictures, the application built afterwards on
// the real main thread had no event dispatcher for window-system input: the
// window was drawn and ignored every click and key.
//
// Its own main(): the order against the application object is what is
// tested. The thread is held inside Qt while the application is built (the
// map it reads is a FIFO the test fills afterwards), so the old fault shows
// every time, not only when the thread happens to win the race.
#include "app/ahead_of_first_frame.h"
#include "widgets/branded_loader.h"
#include "widgets/pictures.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
std::string g_warnings;

void collect(QtMsgType, const QMessageLogContext &, const QString &message) {
    g_warnings += message.toStdString() + "\n";
}

int g_failures = 0;

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "FAIL: %s\n", what);
        ++g_failures;
    }
}
} // namespace

int main(int argc, char **argv) {
    char dir[] = "/tmp/quelta-main-thread-XXXXXX";
    if (!mkdtemp(dir)) return 2;
    const std::string fifo = std::string(dir) + "/map.png";
    if (mkfifo(fifo.c_str(), 0600) != 0) return 2;
    qInstallMessageHandler(collect);

    std::optional<AheadOfFirstFrame> ahead;
    ahead.emplace(BrandedLoader::logoPath(), QString::fromStdString(fifo));
    // The thread decodes nothing before the application stands (the image
    // plugins read its library paths): its map stays unopened meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    check(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK) < 0,
          "the thread read a picture before the application stood");

    QApplication app(argc, argv);
    AheadOfFirstFrame::applicationReady();
    // A writer's non-blocking open succeeds once the thread is opening the
    // map for reading: by then it has read the logo through Qt.
    int fd = -1;
    for (int i = 0; i < 10000 && fd < 0; ++i) {
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    check(fd >= 0, "the reading thread never opened the map");
    check(g_warnings.find("not created in the main() thread") == std::string::npos,
          "the application was built on a thread Qt does not take for the main one");
    check(QCoreApplication::eventDispatcher() != nullptr &&
              QCoreApplication::eventDispatcher() == QThread::currentThread()->eventDispatcher(),
          "window-system input would wake no event loop");

    // The map, sent through the FIFO, reaches the loader's read.
    QFile map(BrandedLoader::mapPath());
    check(map.open(QIODevice::ReadOnly), "the packaged map is missing");
    const QByteArray bytes = map.readAll();
    if (fd >= 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n <= 0) break;
            done += n;
        }
        ::close(fd);
    }
    const QImage picture = Pictures::readPng(QString::fromStdString(fifo));
    check(!picture.isNull() && picture.size() == QImage::fromData(bytes, "PNG").size(),
          "the map decoded ahead did not reach the loader");
    ahead.reset();
    check(QCoreApplication::eventDispatcher() == QThread::currentThread()->eventDispatcher(),
          "the main thread lost its event dispatcher when the reading thread ended");

    ::unlink(fifo.c_str());
    ::rmdir(dir);
    qInstallMessageHandler(nullptr);
    if (g_failures == 0) std::puts("PASS: the application's thread stays Qt's main thread");
    return g_failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

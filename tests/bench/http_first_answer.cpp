// One GET through the client's HTTP stack, timed from the call to its
// answer: "first answer after N ms (status S)", or the failure. Built by
// http-dead-first.sh from the HTTP sources alone, for two revisions.
#include "core/errors.h"
#include "core/http.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace {
QCoro::Task<> firstAnswer(QUrl url) {
    QElapsedTimer clock;
    clock.start();
    int rc = 0;
    try {
        const HttpResponse r = co_await Http::get(url, {}, std::chrono::milliseconds(120000));
        std::printf("first answer after %lld ms (status %d)\n", clock.elapsed(), r.status);
    } catch (const AppException &e) {
        std::printf("failed after %lld ms: %s\n", clock.elapsed(), qPrintable(e.message()));
        rc = 1;
    }
    std::fflush(stdout);
    QCoreApplication::exit(rc);
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }
    QCoro::Task<> task;
    QTimer::singleShot(0, &app, [&] { task = firstAnswer(QUrl(QString::fromLocal8Bit(argv[1]))); });
    return app.exec();
}

// Connect-time benchmark of the client's tunnel service (not a test).
//
//   tunnel_e2e_service_bench --socket PATH --config FILE [--runs N]
//
// Runs inside the topology's client namespace (tunneld/bench/
// bench-service-connect.sh starts it there, next to a quelta-tunneld). Each
// run times VeldraVpnService::connect(config, "ES", run) from the call until
// it returns (the service saw `connected` and saved the session), then
// disconnects and waits for `disconnected`. The first run includes the
// service's one-time initialisation and tunnel set-up, as a client's first
// connect does. Prints one line per run and the median in ms.

#include "core/async.h"
#include "platform/linux/tunneld_plugin.h"
#include "platform/platform.h"
#include "platform/process_runner.h"
#include "support/fakes.h"
#include "tunnel/veldra_vpn_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

QCoro::Task<bool> waitForDisconnected() {
    for (int i = 0; i < 100; ++i) {
        const TunnelStatus now = co_await VeldraVpnService::status();
        if (now == TunnelStatus::disconnected) co_return true;
        co_await sleepFor(std::chrono::milliseconds(100));
    }
    co_return false;
}

QCoro::Task<int> run(QString config, int runs) {
    try {
        QList<double> times;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer clock;
            clock.start();
            co_await VeldraVpnService::connect(config, QStringLiteral("ES"), i + 1);
            const double total = clock.nsecsElapsed() / 1e6;
            times.append(total);
            std::printf("run %d: service connect %.1f ms\n", i + 1, total);
            std::fflush(stdout);
            co_await VeldraVpnService::disconnect();
            const bool down = co_await waitForDisconnected();
            if (!down) {
                std::fprintf(stderr, "run %d: not disconnected within 10 s\n", i + 1);
                co_return 1;
            }
            co_await sleepFor(std::chrono::milliseconds(200));
        }
        std::sort(times.begin(), times.end());
        const double median = times.size() % 2
                                  ? times.at(times.size() / 2)
                                  : (times.at(times.size() / 2 - 1) + times.at(times.size() / 2)) / 2;
        std::printf("median service connect: %.1f ms\n", median);
        std::fflush(stdout);
        co_return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        co_return 1;
    }
}

QCoro::Task<void> runAndExit(QString config, int runs) {
    const int rc = co_await run(config, runs);
    QCoreApplication::exit(rc);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QString socket, configPath;
    int runs = 9;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--socket"))
            socket = args[i + 1];
        else if (args[i] == QLatin1String("--config"))
            configPath = args[i + 1];
        else if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
    }
    QFile f(configPath);
    if (socket.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "usage: tunnel_e2e_service_bench --socket PATH --config FILE [--runs N]\n");
        return 2;
    }
    const QString config = QString::fromUtf8(f.readAll());

    // The real plug-in and process runner; preferences in memory.
    TestPlatform platform;
    platform.settings->tunnelSocket = socket;
    platform.settings->dnsResolver = QStringLiteral("10.66.66.1");
    Platform::Parts parts;
    parts.settings = platform.settings;
    parts.processes = std::make_shared<QProcessRunner>();
    Platform::install(std::move(parts));
    platform.installTunnel(std::make_shared<TunneldPlugin>(socket));

    QTimer::singleShot(0, [=] { launch(runAndExit(config, runs)); });
    return app.exec();
}

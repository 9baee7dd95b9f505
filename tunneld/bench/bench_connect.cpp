// Connect-time benchmark of the Linux tunnel plug-in and helper (not a test).
//
//   quelta-tunneld-bench --socket PATH --config FILE [--runs N] [--switch FILE2]
//
// Each run: plug-in connect(config) until the helper's status event says
// "connected" (first handshake seen); with --switch also a replacing connect
// to FILE2 (another server) until "connecting" then "connected" again; then
// disconnect until "disconnected".
// Prints one line per run and the median of the connect times in ms.
// tunneld/bench/bench-connect.sh builds the namespaces and runs it.

#include "core/async.h"
#include "platform/linux/tunneld_plugin.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Resolves when the plug-in reports `wanted`, or after `limitMs`.
QCoro::Task<bool> waitForStatus(TunneldPlugin *plugin, QString wanted, int limitMs) {
    // The status event and the timer both fire this one latch; `reached` tells afterwards which of
    // them it was.
    async_detail::OnceSignal once;
    bool reached = false;
    // The listener writes to locals of this coroutine, so `sub` is declared after them and is
    // destroyed before them.
    auto sub = plugin->statusEvents().listen([&](const QString &s) {
        if (s == wanted) {
            reached = true;
            once.fire();
        }
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &once, &async_detail::OnceSignal::fire);
    timer.start(limitMs);
    // Asks for the current state after subscribing, so a change between the two steps is not lost.
    // It also means that a state which already holds ends the wait at once.
    const QString now = co_await plugin->status();
    if (now == wanted) co_return true;
    // The event or the timeout may have come while status() was awaited. Waiting for the signal
    // then would never end, as it has already been emitted.
    if (!once.fired()) co_await qCoro(&once, &async_detail::OnceSignal::done);
    co_return reached;
}

// Resolves once the plug-in reported "connecting" and then "connected" (a
// replacing connect), or after `limitMs`.
QCoro::Task<bool> waitForReconnect(TunneldPlugin *plugin, int limitMs) {
    async_detail::OnceSignal once;
    // The old tunnel is still "connected" when the wait starts, so that word counts only after
    // some other status has been seen. For the same reason the current status is not queried here.
    bool left = false, reached = false;
    auto sub = plugin->statusEvents().listen([&](const QString &s) {
        if (s != QLatin1String("connected"))
            left = true;
        else if (left) {
            reached = true;
            once.fire();
        }
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &once, &async_detail::OnceSignal::fire);
    timer.start(limitMs);
    co_await qCoro(&once, &async_detail::OnceSignal::done);
    co_return reached;
}

// The strings are taken by value because a coroutine outlives the call that starts it, and
// references to the caller's arguments could dangle after the first suspension.
QCoro::Task<int> run(QString socket, QString config, int runs, QString switchTo) {
    TunneldPlugin plugin(socket);
    try {
        co_await plugin.initialize();
        QVariantMap setup;
        setup.insert(QStringLiteral("win32ServiceName"), QStringLiteral("QueltaVeldra"));
        co_await plugin.invoke(QStringLiteral("setupTunnel"), setup);
        co_await sleepFor(std::chrono::milliseconds(100)); // let the event subscription settle
        QList<double> times;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer clock;
            clock.start();
            // A QCoro task runs at once up to its first suspension, so the wait is already
            // listening when connect() is sent. Started after connect(), it could miss a quick
            // handshake.
            auto connected = waitForStatus(&plugin, QStringLiteral("connected"), 10000);
            co_await plugin.connect(config);
            // Time until the plug-in's connect call returned; `total` below runs on until the
            // handshake was reported.
            const double accepted = clock.nsecsElapsed() / 1e6;
            const bool reached = co_await std::move(connected);
            if (!reached) {
                std::fprintf(stderr, "run %d: not connected within 10 s\n", i + 1);
                co_return 1;
            }
            const double total = clock.nsecsElapsed() / 1e6;
            times.append(total);
            std::printf("run %d: connect accepted %.1f ms, connected %.1f ms\n", i + 1, accepted, total);
            if (!switchTo.isEmpty()) {
                QElapsedTimer again;
                again.start();
                // Started before the replacing connect for the same reason: the brief "connecting"
                // must not be missed.
                auto reconnected = waitForReconnect(&plugin, 10000);
                co_await plugin.connect(switchTo);
                const bool ok = co_await std::move(reconnected);
                if (!ok) {
                    std::fprintf(stderr, "run %d: replacing connect not connected within 10 s\n", i + 1);
                    co_return 1;
                }
                std::printf("run %d: replacing connect connected %.1f ms\n", i + 1,
                            again.nsecsElapsed() / 1e6);
            }
            // Every run has to begin from "disconnected", or the next wait for "connected" would
            // succeed at once and time nothing.
            auto down = waitForStatus(&plugin, QStringLiteral("disconnected"), 10000);
            co_await plugin.disconnect();
            co_await std::move(down);
            co_await sleepFor(std::chrono::milliseconds(200));
        }
        std::sort(times.begin(), times.end());
        // With 7 runs this is index 3, the fourth smallest; with an even count it is the upper of
        // the two middle values. main() keeps `runs` at 1 or more, so the list is not empty here.
        std::printf("median plug-in+helper connect until connected: %.1f ms\n", times.at(times.size() / 2));
        std::fflush(stdout);
        co_return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        co_return 1;
    }
}

// Carries the result out as the process exit code, since main() itself only returns what the event
// loop hands back.
QCoro::Task<void> runAndExit(QString socket, QString config, int runs, QString switchTo) {
    const int rc = co_await run(socket, config, runs, switchTo);
    QCoreApplication::exit(rc);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QString socket, configPath, switchPath;
    int runs = 7;
    const QStringList args = app.arguments();
    // Options are read in pairs of name and value: a last name without a value is ignored, and a
    // --runs value that is no number counts as 1.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--socket"))
            socket = args[i + 1];
        else if (args[i] == QLatin1String("--config"))
            configPath = args[i + 1];
        else if (args[i] == QLatin1String("--switch"))
            switchPath = args[i + 1];
        else if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
    }
    // A missing --config leaves the path empty, so the open fails and the usage text covers that
    // case too.
    QFile f(configPath);
    if (socket.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "usage: quelta-tunneld-bench --socket PATH --config FILE [--runs N]\n");
        return 2;
    }
    const QString config = QString::fromUtf8(f.readAll());
    QString switchTo;
    if (!switchPath.isEmpty()) {
        QFile g(switchPath);
        if (!g.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(switchPath));
            return 2;
        }
        switchTo = QString::fromUtf8(g.readAll());
    }
    // Starts from inside the event loop, because exit() called before exec() would have no effect.
    QTimer::singleShot(0, [=] { launch(runAndExit(socket, config, runs, switchTo)); });
    return app.exec();
}

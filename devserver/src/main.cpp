// quelta-devserver --port 0 --seed FILE [--settings FILE] [--host ADDR] [--quiet]
// Prints the address it listens on as its first line of output, serves until
// SIGTERM or SIGINT, then withdraws the keys it registered on the WireGuard exit.
#include "dev_server.h"
#include "dev_settings.h"
#include "world.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace devserver;

namespace {
// Carries a signal into the event loop: onSignal writes to [1] and the notifier in main reads from
// [0]. Both are -1 until socketpair fills them.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where few calls are allowed. write() is one of them,
// QCoreApplication::quit() is not, so the handler sends one byte and leaves the rest to the event
// loop.
void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

// Returns the exit code 2 so that main can report and leave in one statement. The text goes to
// stderr because stdout is kept for the address line.
int fail(const QString &message) {
    std::fprintf(stderr, "quelta-devserver: %s\n", qPrintable(message));
    return 2;
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quelta-devserver"));

    QCommandLineParser cli;
    cli.setApplicationDescription(
        QStringLiteral("Reference back end of the Quelta client for development and tests."));
    cli.addHelpOption();
    const QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("TCP port; 0 picks a free one."),
                                     QStringLiteral("PORT"), QStringLiteral("8000"));
    const QCommandLineOption hostOpt(QStringLiteral("host"), QStringLiteral("Address to listen on."),
                                     QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption seedOpt(QStringLiteral("seed"),
                                     QStringLiteral("Seed file with the accounts (JSON)."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption settingsOpt(QStringLiteral("settings"), QStringLiteral("Settings file (JSON)."),
                                         QStringLiteral("FILE"));
    const QCommandLineOption quietOpt(QStringLiteral("quiet"),
                                      QStringLiteral("Do not log requests to stderr."));
    cli.addOptions({portOpt, hostOpt, seedOpt, settingsOpt, quietOpt});
    // Ends the process by itself for --help and for unknown options, so the code below sees only a
    // command line that parsed.
    cli.process(app);

    bool portOk = false;
    // toUInt rejects "-1" and "abc"; 65536 parses, so the upper limit needs its own check before
    // the cast to quint16 below, which would turn it into 0.
    const uint port = cli.value(portOpt).toUInt(&portOk);
    if (!portOk || port > 65535) return fail(QStringLiteral("--port must be a number from 0 to 65535"));
    // QHostAddress parses literal addresses and looks up no names, so "localhost" is refused here.
    const QHostAddress host(cli.value(hostOpt));
    if (host.isNull()) return fail(QStringLiteral("--host must be an IP address"));
    if (!cli.isSet(seedOpt))
        return fail(QStringLiteral("--seed FILE is required (devserver/seed/accounts.json)"));

    // Without --settings the defaults of DevSettings stand.
    DevSettings settings;
    QString error;
    if (cli.isSet(settingsOpt) && !DevSettings::load(cli.value(settingsOpt), settings, error))
        return fail(error);

    World world(settings);
    // The first failure stops the chain, so `error` belongs to the step that failed and WireGuard
    // is not prepared after a bad seed.
    if (!world.loadSeed(cli.value(seedOpt), error) || !world.prepareWireGuard(error)) return fail(error);

    // Declared after world, so it is destroyed before the world it works on.
    DevServer server(world, cli.isSet(quietOpt));
    if (!server.listenOn(host, quint16(port), error))
        return fail(QStringLiteral("cannot listen on %1:%2: %3").arg(host.toString()).arg(port).arg(error));

    // The pair must exist before the handlers are installed, or an early signal would write to
    // descriptor -1 and be lost.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return fail(QStringLiteral("socketpair failed"));
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    // The byte has to be read, since the notifier would go on firing while data is waiting.
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char c;
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &c, 1);
        QCoreApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // System calls interrupted by the signal are restarted where the platform allows it, rather
    // than failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    // An IPv6 address needs brackets in a URL, or its colons would run into the port: "::1" is
    // shown as "[::1]".
    const QString shown = host.protocol() == QAbstractSocket::IPv6Protocol
                              ? QStringLiteral("[%1]").arg(host.toString())
                              : host.toString();
    // Uses the server's port rather than the option, which may be 0. Printed after the signal
    // handlers are in place, so a program that waits for this line can send SIGTERM at once and
    // still get an orderly stop.
    std::printf("http://%s:%u\n", qPrintable(shown), unsigned(server.port()));
    // stdout is buffered when it goes to a pipe, so without the flush a waiting parent would not
    // see the address.
    std::fflush(stdout);
    if (!cli.isSet(quietOpt))
        std::fprintf(stderr, "quelta-devserver: %d accounts, control API %s, WireGuard exit %s\n",
                     int(world.accounts().size()), settings.controlApi ? "on" : "off",
                     world.exit().enabled() ? qPrintable(settings.exit.interfaceName) : "none");

    // Returns after quit(). The event loop has ended by then, which is why the keys are withdrawn
    // with a blocking call, limited to 3000 ms, and only after the server has shut down.
    const int rc = app.exec();
    server.shutdown();
    world.exit().removeAllBlocking(3000);
    return rc;
}

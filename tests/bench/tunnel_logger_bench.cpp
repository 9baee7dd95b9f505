// Cost of one entry written into a full tunnel log (1500 entries) through the
// real preferences store, its write to disk included.
//
//   build/tests/bench/tunnel_logger_bench

#include "core/file_preferences_store.h"
#include "platform/platform.h"
#include "tunnel/veldra_logger.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {
const QString kSanitizedConf =
    QStringLiteral("[Interface]\nPrivateKey = ***\nAddress = 10.66.66.2/32\nDNS = 1.1.1.1\n"
                   "[Peer]\nPublicKey = 0CGpSNxLd1c3AdhE1Zgs4h5lmVlzvcHGPLMBxYbFBRk=\n"
                   "PresharedKey = ***\nAllowedIPs = 0.0.0.0/0, ::/0\n"
                   "Endpoint = 203.0.113.2:51820\nPersistentKeepalive = 25");

// One of the entries a connect writes, in turn.
void writeTypicalEntry(int i) {
    switch (i % 4) {
    case 0:
        VeldraLogger::info(QStringLiteral("connect() started"),
                           {{QStringLiteral("country"), QStringLiteral("de")},
                            {QStringLiteral("sessionId"), 4242},
                            {QStringLiteral("providerBundleId"), QStringLiteral("net.quelta.client.tunnel")},
                            {QStringLiteral("tunnelName"), QStringLiteral("veldra")}});
        break;
    case 1:
        VeldraLogger::info(QStringLiteral("Normalized config before prepare/connect"),
                           {{QStringLiteral("wireguard_conf"), kSanitizedConf}});
        break;
    case 2:
        VeldraLogger::debug(QStringLiteral("init() skipped: already initialized"));
        break;
    default:
        VeldraLogger::error(
            QStringLiteral("connect() failed"),
            {{QStringLiteral("country"), QStringLiteral("de")}, {QStringLiteral("sessionId"), 4242}},
            QStringLiteral("WireGuard no quedó conectado (status=TunnelStatus.connecting)"));
        break;
    }
}

struct FullLog {
    QTemporaryDir dir;
    std::shared_ptr<FilePreferencesStore> store;

    FullLog()
        : store(std::make_shared<FilePreferencesStore>(dir.filePath(QStringLiteral("preferences.dat")))) {
        Platform::reset();
        Platform::Parts parts;
        parts.prefs = store;
        Platform::install(std::move(parts));
        VeldraLogger::resetForTests();
        for (int i = 0; i < VeldraLogger::maxEntries; ++i)
            writeTypicalEntry(i);
        store->flush();
    }
    ~FullLog() {
        VeldraLogger::resetForTests();
        Platform::reset();
    }
};
} // namespace

// What the tunnel service pays per entry: the logger's work plus the store's
// write of the whole list to disk.
static void BM_EntryIntoFullLogWithFlush(benchmark::State &state) {
    FullLog log;
    int i = 0;
    for (auto _ : state) {
        writeTypicalEntry(i++);
        log.store->flush();
    }
    state.counters["file_kB"] =
        static_cast<double>(QFileInfo(log.dir.filePath("preferences.dat")).size()) / 1024.0;
}
BENCHMARK(BM_EntryIntoFullLogWithFlush)->Unit(benchmark::kMicrosecond);

// The logger's part alone (the store keeps the list in memory; no disk).
static void BM_EntryIntoFullLogWithoutFlush(benchmark::State &state) {
    FullLog log;
    int i = 0;
    for (auto _ : state)
        writeTypicalEntry(i++);
}
BENCHMARK(BM_EntryIntoFullLogWithoutFlush)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

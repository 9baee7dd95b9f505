// Requests per second against a loopback server with kept-alive connections:
// the client's own HTTP/1.1 client next to Qt's network manager, so a change
// to the client shows whether it got slower. Both run on this thread's event
// loop against the same in-process server (which costs both the same).
//
//   build/tests/bench/http_keepalive_bench
//
// "items_per_second" is requests per second.

#include "../core/core_raw_server.h"
#include "core/http.h"
#include "support/await.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <benchmark/benchmark.h>

using namespace std::chrono_literals;

namespace {
// The header set of a typical back-end call.
HttpHeaders typicalHeaders() {
    HttpHeaders h;
    h.add("Content-Type", "application/json")
        .add("Accept-Language", "en")
        .add("X-Device-Id", "0f3c2a1e-7d4b-4e52-9a61-3b8f0c2d9e11")
        .add("Authorization", "Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJl");
    return h;
}
} // namespace

static void BM_OwnClient(benchmark::State &state) {
    RawServer server;
    const QUrl url(server.url("/api/stats/"));
    const HttpHeaders headers = typicalHeaders();
    for (auto _ : state) {
        const HttpResponse r = test::await(Http::get(url, headers, 5000ms));
        if (r.status != 200) state.SkipWithError("no answer");
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["connections"] = server.connections();
    Http::forgetKeptConnections();
}
BENCHMARK(BM_OwnClient)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

static void BM_QtNetworkManager(benchmark::State &state) {
    RawServer server;
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(server.url("/api/stats/")));
    for (const auto &[name, value] : typicalHeaders())
        request.setRawHeader(name, value);
    for (auto _ : state) {
        QNetworkReply *reply = nam.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
            state.SkipWithError("no answer");
        reply->readAll();
        delete reply;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["connections"] = server.connections();
}
BENCHMARK(BM_QtNetworkManager)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

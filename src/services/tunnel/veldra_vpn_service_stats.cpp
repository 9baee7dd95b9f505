// The tunnel's counters and latency, and its configuration text.

#include "tunnel/veldra_vpn_service.h"

#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "platform/platform.h"
#include "platform/tunnel_plugin.h"
#include "tunnel/throughput_history.h"
#include "tunnel/veldra_vpn_service_internal.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

using namespace veldra_vpn_internal;

namespace {
const QString kKeepaliveLine = QStringLiteral("PersistentKeepalive = 25");

} // namespace

// ---------------------------------------------------------------------------
// Counters and latency

QCoro::Task<TunnelStats> VeldraVpnService::getTunnelStats() {
    std::exception_ptr failure;
    try {
        QVariantMap args;
        args.insert(QStringLiteral("tunnelName"), tunnelName);
        const auto limit = Durations::get().pluginStats;
        const QVariant reply =
            co_await withTimeout(Platform::tunnel().invoke(QStringLiteral("getTunnelStats"), args), limit,
                                 timeoutMessage(QStringLiteral("getTunnelStats"), limit));
        const TunnelStats stats = TunnelStats::fromMap(reply);
        // The session's chart is drawn from these same readings.
        ThroughputHistory::record(stats);
        co_return stats;
    } catch (...) {
        failure = std::current_exception();
    }
    logWarn(QStringLiteral("getTunnelStats failed"), failure);
    co_return TunnelStats::zero;
}

QCoro::Task<std::optional<int>> VeldraVpnService::probeDirect(QString url, std::chrono::milliseconds limit) {
    try {
        // The plug-in's own bound plus a margin for its socket: the helper
        // ends the probe itself at `limit`.
        const auto bound = limit + Durations::get().tunneldSocketConnect;
        const int status = co_await withTimeout(Platform::tunnel().probeDirect(url, limit), bound,
                                                timeoutMessage(QStringLiteral("probeDirect"), bound));
        co_return status;
    } catch (const PluginException &e) {
        if (e.code() == QLatin1String("unknown_method")) throw;
    } catch (...) {
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<int>> VeldraVpnService::measureTcpLatencyMs() {
    const auto &settings = Platform::settings();
    QTcpSocket socket;
    async_detail::OnceSignal settled;
    QTimer limit;
    limit.setSingleShot(true);
    // Waits for connected OR an error, bounded: a refused connection must not
    // wait out the whole time-out.
    QObject::connect(&socket, &QTcpSocket::connected, &settled, [&settled] { settled.fire(); });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &settled, [&settled] { settled.fire(); });
    QObject::connect(&limit, &QTimer::timeout, &settled, [&settled] { settled.fire(); });
    QElapsedTimer stopwatch;
    stopwatch.start();
    socket.connectToHost(settings.latencyHost, static_cast<quint16>(settings.latencyPort));
    limit.start(Durations::get().latencyConnect);
    if (!settled.fired()) co_await qCoro(&settled, &async_detail::OnceSignal::done);
    const bool connected = socket.state() == QAbstractSocket::ConnectedState;
    socket.abort(); // no graceful shutdown
    const qint64 elapsed = stopwatch.elapsed();
    if (!connected) co_return std::nullopt;
    co_return static_cast<int>(std::clamp<qint64>(elapsed, 1, 9999));
}

// ---------------------------------------------------------------------------
// Configuration text

QString VeldraVpnService::normalizeWireGuardConfig(const QString &conf) {
    if (conf.trimmed().isEmpty()) return conf;
    const QString dnsLine = QStringLiteral("DNS = ") + Platform::settings().dnsResolver;
    QStringList out;
    bool hasKeepalive = false;
    for (const QString &raw : conf.split(QLatin1Char('\n'))) {
        QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        line.replace(QStringLiteral("::0/0"), QStringLiteral("::/0"));
        // One fixed resolver, whatever the configuration listed, so name
        // look-ups never leave the tunnel for a resolver it cannot reach.
        if (line.startsWith(QStringLiteral("DNS"))) line = dnsLine;
        if (line.startsWith(QStringLiteral("PersistentKeepalive"))) hasKeepalive = true;
        out.append(line);
    }
    if (!hasKeepalive) out.append(kKeepaliveLine);
    return out.join(QLatin1Char('\n'));
}

QString VeldraVpnService::_ensurePersistentKeepalive(const QString &text) {
    QStringList out;
    bool inPeer = false;
    bool keepaliveSeen = false;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('['))) {
            if (inPeer && !keepaliveSeen) out.append(kKeepaliveLine);
            inPeer = trimmed.toLower() == QStringLiteral("[peer]");
            keepaliveSeen = false;
            out.append(line);
            continue;
        }
        if (!inPeer) {
            out.append(line);
            continue;
        }
        const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
        if (eq <= 0) { // no "=" or nothing before it
            out.append(line);
            continue;
        }
        if (trimmed.left(eq).trimmed().toLower() == QStringLiteral("persistentkeepalive")) {
            bool ok = false;
            qint64 seconds = trimmed.mid(eq + 1).trimmed().toLongLong(&ok);
            if (!ok) seconds = 0;
            // NAT mappings on the way expire within minutes; without a
            // keep-alive an idle tunnel stops receiving.
            out.append(seconds < 1 ? kKeepaliveLine : line);
            keepaliveSeen = true;
            continue;
        }
        out.append(line);
    }
    if (inPeer && !keepaliveSeen) out.append(kKeepaliveLine);
    return out.join(QLatin1Char('\n'));
}

QString VeldraVpnService::sanitizeWireGuardConfigForLog(const QString &conf) {
    if (conf.trimmed().isEmpty()) return conf;
    QStringList out;
    for (const QString &line : conf.split(QLatin1Char('\n'))) {
        // The helper reads key names in any case: so does the redaction. A
        // damaged line without its "=" ("PrivateKey <key>") still carries the
        // key, so the name ends at a blank too.
        const QString trimmed = line.trimmed();
        qsizetype end = 0;
        while (end < trimmed.size() && trimmed.at(end) != QLatin1Char('=') && !trimmed.at(end).isSpace())
            ++end;
        const QString key = trimmed.left(end);
        if (key.compare(QLatin1String("PrivateKey"), Qt::CaseInsensitive) == 0)
            out.append(QStringLiteral("PrivateKey = ***"));
        else if (key.compare(QLatin1String("PresharedKey"), Qt::CaseInsensitive) == 0)
            out.append(QStringLiteral("PresharedKey = ***"));
        else
            out.append(line);
    }
    return out.join(QLatin1Char('\n'));
}

std::optional<WireGuardEndpoint> VeldraVpnService::parseEndpoint(const QString &conf) {
    try {
        for (const QString &line : conf.split(QLatin1Char('\n'))) {
            const QString trimmed = line.trimmed();
            if (!trimmed.toLower().startsWith(QStringLiteral("endpoint"))) continue;
            const QString value = trimmed.split(QLatin1Char('=')).last().trimmed();
            QStringList pieces = value.split(QLatin1Char(':'));
            if (pieces.size() < 2) continue;
            bool ok = false;
            const int port = pieces.takeLast().toInt(&ok);
            if (!ok) continue;
            // The address is everything before the last colon: "[2001:db8::1]" keeps its brackets.
            return WireGuardEndpoint{pieces.join(QLatin1Char(':')), port};
        }
    } catch (...) {
        logWarn(QStringLiteral("parseEndpoint failed"), std::current_exception());
    }
    return std::nullopt;
}

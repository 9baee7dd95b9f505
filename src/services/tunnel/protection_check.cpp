/*
 * Measures whether traffic really takes the tunnel and turns the measurements into rows of pass,
 * fail or info. run() gathers everything into one Measured value: what two echo services saw, what
 * the helper reports, the server's addresses and this machine's own. judge() then works from that
 * value alone, with one function per row, so verdicts can be followed without a network. Failures
 * of a measurement travel as text beside the missing value and end up in the row's detail instead
 * of ending the check.
 */
#include "tunnel/protection_check.h"

#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "core/http.h"
#include "i18n/i18n.h"
#include "platform/platform.h"
#include "platform/tunnel_plugin.h"
#include "tunnel/veldra_logger.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

namespace {

using Verdict = ProtectionRow::Verdict;

// Translates the title only; the detail must arrive already translated, normally from detailOf().
ProtectionRow row(const QString &key, Verdict verdict, const QString &titleKey, const QString &detail) {
    return ProtectionRow{key, verdict, tr_(titleKey), detail};
}

QString detailOf(const QString &key, const QList<QPair<QString, QString>> &values = {}) {
    return trf_(key, values);
}

// The host part of an endpoint "host:port" or "[v6]:port".
QString endpointHost(const QString &endpoint) {
    // For "[::1]:80" the bracket closes at index 4, so three characters from index 1 give "::1".
    if (endpoint.startsWith(QLatin1Char('['))) return endpoint.mid(1, endpoint.indexOf(QLatin1Char(']')) - 1);
    // Drops the last field: "host:443" gives "host". The port has to be there, since a lone "host"
    // gives an empty string.
    return endpoint.section(QLatin1Char(':'), 0, -2);
}

// Compares parsed addresses, not text, so different spellings of one IPv6 address match, and an
// IPv4 address matches its IPv4-mapped IPv6 form.
bool sameAddress(const QString &a, const QString &b) {
    return QHostAddress(a).isEqual(QHostAddress(b), QHostAddress::TolerantConversion);
}

// What one echo saw, or why it did not answer.
struct Echo {
    std::optional<QString> seen;
    QString error;
    // Kept apart from the text because judgeIpv6() treats silence differently from other errors.
    bool timedOut = false;
};

QCoro::Task<Echo> askEcho(QString url, bool v6) {
    Echo echo;
    if (url.isEmpty()) {
        echo.error = QStringLiteral("no echo configured");
        co_return echo;
    }
    try {
        // A new connection on the path every program takes now.
        HttpHeaders headers;
        headers.add("Connection", "close");
        const HttpResponse r =
            co_await Http::get(QUrl(url), headers, Durations::get().protectionCheckRequest);
        // The body of an error status is not searched: an address printed on an error page need
        // not be ours.
        echo.seen = r.ok() ? ProtectionCheck::addressIn(r.body, v6) : std::nullopt;
        if (!echo.seen) echo.error = QStringLiteral("HTTP %1 without an address").arg(r.status);
    } catch (const AppException &e) {
        echo.error = e.message();
        // Read from the message before it is replaced below; "no answer within 5 s" no longer
        // contains the word. The test depends on the wording of the time-out message.
        echo.timedOut = e.message().contains(QLatin1String("timeout"), Qt::CaseInsensitive);
        // What the user reads under the row: not the exception's name.
        if (echo.timedOut)
            echo.error = QStringLiteral("no answer within %1 s")
                             .arg(std::chrono::duration_cast<std::chrono::seconds>(
                                      Durations::get().protectionCheckRequest)
                                      .count());
    }
    co_return echo;
}

// Reports failure as an empty map plus text in *error, which has to outlive the wait. judge()
// takes an empty map as "the helper did not answer".
QCoro::Task<QVariantMap> askHelper(QString *error) {
    try {
        const auto bound = Durations::get().protectionCheckRequest;
        const QVariantMap none;
        const QVariant answer =
            co_await withTimeout(Platform::tunnel().invoke(QStringLiteral("checkProtection"), none), bound,
                                 QStringLiteral("checkProtection: timeout"));
        co_return answer.toMap();
    } catch (const PluginException &e) {
        *error = e.pluginMessage().value_or(e.code());
    } catch (const AppException &e) {
        *error = e.message();
    }
    co_return QVariantMap();
}

// The addresses of `hosts` (names looked up, each bounded).
QCoro::Task<QStringList> addressesOf(QStringList hosts) {
    QStringList out;
    for (const QString &host : hosts) {
        // A literal address needs no lookup and is passed on as written.
        if (!QHostAddress(host).isNull()) {
            out.append(host);
            continue;
        }
        async_detail::OnceSignal once;
        QStringList found;
        // The callback writes to locals of this round, which stay alive in the coroutine frame
        // during the wait. A failed lookup brings no addresses, and the host then adds nothing.
        const int id = QHostInfo::lookupHost(host, &once, [&found, &once](const QHostInfo &info) {
            for (const QHostAddress &a : info.addresses())
                found.append(a.toString());
            once.fire();
        });
        QTimer limit;
        limit.setSingleShot(true);
        // The limit fires the same signal as the answer, so whichever comes first ends the wait.
        // Hosts are looked up one after another, so three silent names can take three limits.
        QObject::connect(&limit, &QTimer::timeout, &once, [&once] { once.fire(); });
        limit.start(Durations::get().protectionCheckRequest);
        // An answer that has already fired will not signal again; waiting for it then would never
        // end.
        if (!once.fired()) co_await qCoro(&once, &async_detail::OnceSignal::done);
        // After a time-out the lookup may still be running, and its callback must not reach
        // `found` and `once` once this round is over.
        QHostInfo::abortHostLookup(id);
        out += found;
    }
    co_return out;
}

QStringList ownAddresses(const QString &tunnelInterface) {
    QStringList out;
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        // The tunnel's own address is left out because an echo that sees it is no leak. With an
        // empty name, as when the helper gave no answer, only loopback is skipped.
        if (i.name() == tunnelInterface || (i.flags() & QNetworkInterface::IsLoopBack)) continue;
        for (const QNetworkAddressEntry &e : i.addressEntries())
            out.append(e.ip().toString());
    }
    return out;
}

} // namespace

// Takes the first address of the wanted family, trying the "ip" field of a JSON object before
// anything that looks like an address in the body. This way plain-text and JSON echoes both work.
std::optional<QString> ProtectionCheck::addressIn(const QByteArray &body, bool v6) {
    const QJsonObject json = QJsonDocument::fromJson(body).object();
    QStringList candidates;
    if (json.contains(QLatin1String("ip"))) candidates.append(json.value(QLatin1String("ip")).toString());
    // Deliberately wide: it also catches hex letters inside words and plain numbers, which the
    // loop below sorts out.
    static const QRegularExpression token(QStringLiteral("[0-9A-Fa-f:.]+"));
    for (auto it = token.globalMatch(QString::fromUtf8(body)); it.hasNext();)
        candidates.append(it.next().captured(0));
    for (const QString &c : candidates) {
        if (!c.contains(QLatin1Char('.')) && !c.contains(QLatin1Char(':'))) continue; // "80" is no address
        const QHostAddress a(c);
        if (a.isNull()) continue;
        // The family must match, so an IPv4 address in the IPv6 echo's answer is not taken for
        // IPv6 connectivity.
        if ((a.protocol() == QAbstractSocket::IPv6Protocol) == v6) return a.toString();
    }
    return std::nullopt;
}

namespace {
// What every row of a check is judged against: the tunnel's interface,
// whether it carries all traffic, and the text of a row the helper did not
// measure.
struct ProtectionScope {
    // Empty when the helper gave no answer.
    QString ifname;
    bool full = false;
    // Set together with `full`, so a function that gives unmeasured rows their own text must test
    // this before it relies on `full`.
    bool unknown = false;
    QString notMeasured;
};

// The public address: the server's for a full tunnel.
ProtectionRow judgeAddress(const ProtectionCheck::Measured &m, const ProtectionScope &scope) {
    const bool full = scope.full;
    const bool unknown = scope.unknown;
    const QString &notMeasured = scope.notMeasured;
    if (!m.seen4) {
        return row(QStringLiteral("address"), Verdict::Fail, QStringLiteral("protection.row_address"),
                   detailOf(QStringLiteral("protection.address_none"), {{"error", m.echo4Error}}));
    } else if (unknown) {
        return row(QStringLiteral("address"), Verdict::Fail, QStringLiteral("protection.row_address"),
                   detailOf(QStringLiteral("protection.not_measured"), {{"error", notMeasured}}));
    } else if (!full) {
        return row(QStringLiteral("address"), Verdict::Info, QStringLiteral("protection.row_address"),
                   detailOf(QStringLiteral("protection.address_split"), {{"seen", *m.seen4}}));
    } else {
        // One match among the server's addresses is enough, as a name can resolve to several. If
        // none could be resolved, nothing matches and the row fails.
        bool server = false;
        for (const QString &a : m.serverAddresses)
            server = server || sameAddress(a, *m.seen4);
        return row(QStringLiteral("address"), server ? Verdict::Pass : Verdict::Fail,
                   QStringLiteral("protection.row_address"),
                   server ? detailOf(QStringLiteral("protection.address_ok"), {{"seen", *m.seen4}})
                          : detailOf(QStringLiteral("protection.address_bad"),
                                     {{"seen", *m.seen4},
                                      {"server", m.serverAddresses.join(QStringLiteral(", "))}}));
    }
}

// DNS: every answer must come in through the tunnel (or from this machine's
// own resolver).
ProtectionRow judgeDns(const ProtectionCheck::Measured &m, const ProtectionScope &scope) {
    const QString &ifname = scope.ifname;
    const QString &notMeasured = scope.notMeasured;
    const QVariantList answers = m.helper.value(QStringLiteral("dns")).toList();
    QStringList servers, through, local;
    QString leakServer, leakVia;
    for (const QVariant &v : answers) {
        const QVariantMap a = v.toMap();
        const QString server = a.value(QStringLiteral("server")).toString();
        const QString via = a.value(QStringLiteral("via")).toString();
        servers.append(server);
        // No interface means this server did not answer. It stays in `servers`, so the text for
        // "nobody answered" can name it.
        if (via.isEmpty()) continue;
        if (via == ifname)
            through.append(server);
        else if (via == QLatin1String("lo"))
            local.append(server);
        else if (leakServer.isEmpty())
            leakServer = server, leakVia = via;
    }
    const QString list = servers.join(QStringLiteral(", "));
    ProtectionRow r;
    // The order is the ranking: a server answering outside the tunnel fails the row even when
    // others answered through it, and local resolvers count only when nothing came through the
    // tunnel. A present but empty list ends in the last case with "-" as the server list.
    if (!m.helper.contains(QStringLiteral("dns")))
        r = row(QStringLiteral("dns"), Verdict::Fail, QStringLiteral("protection.row_dns"),
                detailOf(QStringLiteral("protection.not_measured"), {{"error", notMeasured}}));
    else if (!leakServer.isEmpty())
        r = row(QStringLiteral("dns"), Verdict::Fail, QStringLiteral("protection.row_dns"),
                detailOf(QStringLiteral("protection.dns_leak"),
                         {{"server", leakServer}, {"interface", leakVia}}));
    else if (!through.isEmpty())
        r = row(
            QStringLiteral("dns"), Verdict::Pass, QStringLiteral("protection.row_dns"),
            detailOf(QStringLiteral("protection.dns_ok"), {{"servers", through.join(QStringLiteral(", "))}}));
    else if (!local.isEmpty())
        r = row(QStringLiteral("dns"), Verdict::Info, QStringLiteral("protection.row_dns"),
                detailOf(QStringLiteral("protection.dns_local")));
    else
        r = row(QStringLiteral("dns"), Verdict::Fail, QStringLiteral("protection.row_dns"),
                detailOf(QStringLiteral("protection.dns_none"),
                         {{"servers", list.isEmpty() ? QStringLiteral("-") : list}}));
    return r;
}

// IPv6: the echo must see no address of this machine's own networks.
ProtectionRow judgeIpv6(const ProtectionCheck::Measured &m, const ProtectionScope &scope) {
    const bool full = scope.full;
    if (!full) {
        return row(QStringLiteral("ipv6"), Verdict::Info, QStringLiteral("protection.row_ipv6"),
                   detailOf(QStringLiteral("protection.ipv6_split")));
    } else if (m.seen6) {
        // An echo that sees one of this machine's own addresses was reached around the tunnel; any
        // other address is taken as the tunnel's exit.
        bool own = false;
        for (const QString &a : m.ownAddresses)
            own = own || sameAddress(a, *m.seen6);
        return row(
            QStringLiteral("ipv6"), own ? Verdict::Fail : Verdict::Pass,
            QStringLiteral("protection.row_ipv6"),
            detailOf(own ? QStringLiteral("protection.ipv6_leak") : QStringLiteral("protection.ipv6_tunnel"),
                     {{"seen", *m.seen6}}));
    } else if (m.echo6TimedOut || m.echo6Error.contains(QLatin1String("refused"), Qt::CaseInsensitive)) {
        // Something may have left without an answer: cannot tell.
        return row(QStringLiteral("ipv6"), Verdict::Info, QStringLiteral("protection.row_ipv6"),
                   detailOf(QStringLiteral("protection.not_measured"), {{"error", m.echo6Error}}));
    } else {
        return row(QStringLiteral("ipv6"), Verdict::Pass, QStringLiteral("protection.row_ipv6"),
                   detailOf(QStringLiteral("protection.ipv6_blocked"), {{"error", m.echo6Error}}));
    }
}

// The firewall block: the helper's packet out of the machine's own
// interface must be stopped.
ProtectionRow judgeFirewall(const ProtectionCheck::Measured &m, const ProtectionScope &scope) {
    const bool full = scope.full;
    const QString &notMeasured = scope.notMeasured;
    if (!full) {
        return row(QStringLiteral("firewall"), Verdict::Info, QStringLiteral("protection.row_firewall"),
                   detailOf(QStringLiteral("protection.firewall_split")));
    } else if (!m.helper.contains(QStringLiteral("firewall"))) {
        return row(QStringLiteral("firewall"), Verdict::Fail, QStringLiteral("protection.row_firewall"),
                   detailOf(QStringLiteral("protection.not_measured"), {{"error", notMeasured}}));
    } else {
        // Both findings are collected before deciding, because a packet that got out outweighs one
        // that could not be tested: results "error" then "sent" give the open-firewall text. The
        // first of each kind is the one named.
        QString open, error;
        for (const QVariant &v : m.helper.value(QStringLiteral("firewall")).toList()) {
            const QVariantMap f = v.toMap();
            const QString result = f.value(QStringLiteral("result")).toString();
            if (result == QLatin1String("sent") && open.isEmpty())
                open = f.value(QStringLiteral("family")).toString();
            if (result == QLatin1String("error") && error.isEmpty())
                error = f.value(QStringLiteral("error")).toString();
        }
        if (!open.isEmpty())
            return row(QStringLiteral("firewall"), Verdict::Fail, QStringLiteral("protection.row_firewall"),
                       detailOf(QStringLiteral("protection.firewall_open"), {{"family", open}}));
        else if (!error.isEmpty())
            return row(QStringLiteral("firewall"), Verdict::Fail, QStringLiteral("protection.row_firewall"),
                       detailOf(QStringLiteral("protection.not_measured"), {{"error", error}}));
        else
            return row(QStringLiteral("firewall"), Verdict::Pass, QStringLiteral("protection.row_firewall"),
                       detailOf(QStringLiteral("protection.firewall_ok")));
    }
}
} // namespace

// Takes no measurements itself; the rows follow from `m` and the current language. Their order is
// fixed: address, dns, ipv6, firewall, then a split tunnel's routes and the closing direct row.
QList<ProtectionRow> ProtectionCheck::judge(const Measured &m) {
    QList<ProtectionRow> rows;
    ProtectionScope scope;
    scope.ifname = m.helper.value(QStringLiteral("interface")).toString();
    const QStringList allowed = m.helper.value(QStringLiteral("allowedIps")).toStringList();
    // Either default route makes the tunnel a full one, so "::/0" alone is enough for the strict
    // verdicts on all rows.
    const bool full4 = allowed.contains(QStringLiteral("0.0.0.0/0"));
    const bool full6 = allowed.contains(QStringLiteral("::/0"));
    // Without the helper's answer the tunnel's networks are unknown: judged
    // as a full tunnel, the strict way.
    scope.unknown = m.helper.isEmpty();
    scope.full = full4 || full6 || scope.unknown;
    // The dash keeps the message readable when the helper answered but left a part out, since
    // there is no error text then.
    scope.notMeasured = m.helperError.isEmpty() ? QStringLiteral("-") : m.helperError;
    const QString &ifname = scope.ifname;
    const bool full = scope.full;

    rows.append(judgeAddress(m, scope));
    rows.append(judgeDns(m, scope));
    rows.append(judgeIpv6(m, scope));
    rows.append(judgeFirewall(m, scope));
    // A split tunnel's networks, and the rest.
    if (!full) {
        for (const QVariant &v : m.helper.value(QStringLiteral("routes")).toList()) {
            const QVariantMap r = v.toMap();
            const QString network = r.value(QStringLiteral("network")).toString();
            const QString via = r.value(QStringLiteral("via")).toString();
            // The empty test matters because `ifname` can be empty too; two empty names would
            // otherwise compare equal and pass.
            const bool tunnel = !via.isEmpty() && via == ifname;
            ProtectionRow pr{QStringLiteral("route"), tunnel ? Verdict::Pass : Verdict::Fail,
                             trf_(QStringLiteral("protection.row_route"), {{"network", network}}),
                             tunnel ? detailOf(QStringLiteral("protection.route_ok"))
                                    : detailOf(QStringLiteral("protection.route_direct"),
                                               {{"interface", via.isEmpty() ? QStringLiteral("-") : via}})};
            rows.append(pr);
        }
        // Reminds the user that traffic outside the listed networks goes out directly; it is
        // information whatever the routes above say.
        rows.append(row(QStringLiteral("direct"), Verdict::Info, QStringLiteral("protection.row_direct"),
                        detailOf(QStringLiteral("protection.direct_split"))));
    }
    return rows;
}

QCoro::Task<QList<ProtectionRow>> ProtectionCheck::run() {
    VeldraLogger::info(QStringLiteral("Checking the protection"));
    Measured m;
    // All at once: the helper's own waits (its DNS questions) overlap the echoes.
    const AppSettings settings = Platform::settings();
    // QCoro tasks start running when called, so both requests are on their way before the helper
    // is awaited. Writing co_await here would run them one after another and add up their time
    // limits.
    auto echo4 = askEcho(settings.ipEchoUrl, false);
    auto echo6 = askEcho(settings.ipEcho6Url, true);
    QString helperError;
    // The error text lives in this frame, so the pointer stays valid until the helper's answer is
    // in.
    m.helper = co_await askHelper(&helperError);
    m.helperError = helperError;
    // Waiting in turn costs nothing extra: an echo that finished earlier hands over its result at
    // once.
    const Echo e4 = co_await echo4;
    const Echo e6 = co_await echo6;
    m.seen4 = e4.seen;
    m.echo4Error = e4.error;
    m.seen6 = e6.seen;
    m.echo6Error = e6.error;
    m.echo6TimedOut = e6.timedOut;
    QStringList hosts;
    // The endpoints come from the helper's answer, so this lookup cannot join the parallel part.
    // Without an answer the list is empty and nothing is looked up.
    for (const QString &endpoint : m.helper.value(QStringLiteral("endpoints")).toStringList())
        hosts.append(endpointHost(endpoint));
    m.serverAddresses = co_await addressesOf(hosts);
    m.ownAddresses = ownAddresses(m.helper.value(QStringLiteral("interface")).toString());
    QList<ProtectionRow> rows = judge(m);
    // Logs keys and verdicts only, such as "address=pass, dns=fail"; the addresses in the row
    // details stay out of the log.
    VeldraLogger::info(QStringLiteral("Result: ") + summary(rows).join(QStringLiteral(", ")));
    co_return rows;
}

QString ProtectionCheck::verdictName(ProtectionRow::Verdict v) {
    return v == Verdict::Pass   ? QStringLiteral("pass")
           : v == Verdict::Fail ? QStringLiteral("fail")
                                : QStringLiteral("info");
}

// Keeps the order of the rows and does not merge equal keys: two networks of a split tunnel can
// give "route=pass" and "route=fail" side by side.
QStringList ProtectionCheck::summary(const QList<ProtectionRow> &rows) {
    QStringList out;
    for (const ProtectionRow &r : rows)
        out.append(r.key + QLatin1Char('=') + verdictName(r.verdict));
    return out;
}

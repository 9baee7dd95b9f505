#pragma once

#include "platform/tunnel_plugin.h"

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

// The Linux tunnel plug-in: a client of the privileged helper quelta-tunneld
// over its Unix-domain socket (AppSettings::tunnelSocket). Every call opens a
// short connection, sends one JSON line and reads one answer, so a helper
// that restarts between calls is simply there again; a helper that is gone
// fails the call at once ("unavailable"), one that does not answer fails it
// after a bounded wait ("timeout"). Status events come over one long-lived
// subscription that reconnects by itself; while the helper is unreachable
// the plug-in reports "unknown".
//
// Errors are PluginException(code, message, details) with the helper's codes:
//   invalid_config   the configuration was refused as a whole (details: line, key)
//   connect_failed   the tunnel could not be brought up (nothing is left behind)
//   setup_failed     the machine lacks wireguard-go / wg / ip / /dev/net/tun
//   forbidden        this user is not allowed to use the helper: the socket's
//                    permissions or the helper's peer check refused it. The
//                    message starts "VPN permission denied" and names the
//                    socket's group when it has one
//   unavailable      no helper answers on the socket
//   timeout          the helper did not answer in time
//   bad_reply, unknown_method
//
// The service query (the counterpart of `sc.exe query QueltaVeldra`) runs
// `queryProgram()` with `queryArguments()`: the program quelta-tunnel-query,
// which prints "STATE              : 4  RUNNING" while the tunnel interface
// is up and its WireGuard process runs, "… : 1  STOPPED" otherwise, and
// answers within about a second even without a helper.
//
// The helper's socket must belong to root (SO_PEERCRED of the connection):
// anything else - a socket another user created at the configured path -
// gets no request at all ("untrusted_helper"), so never a configuration.
//
// With a full tunnel the helper blocks everything but the tunnel from the
// connect until the disconnect, also while the tunnel is down. A connect
// declares what the client needs in the meantime: the addresses and TCP port
// of its back end (to fetch a new configuration; nothing else to them is let
// through) and its own resolver (used when the configuration has no DNS).
// `blocking()` follows the helper's "blocking" (status answers, and events
// that carry it); a "disconnected" event without it is followed by a status
// request, since a block reads "disconnected" too.
class TunneldPlugin : public TunnelPlugin {
public:
    struct Declared {
        QStringList backend; // addresses, sent as they are
        QString backendHost; // a name resolved at connect (the last answer is kept)
        QStringList dns;
        int backendPort = 0; // the API's TCP port; without it no back end is declared
        // Hosts of the direct probes (the internet check), resolved with the
        // back end's: a probe runs when DNS may be blocked.
        QStringList probeHosts;
    };

    explicit TunneldPlugin(QString socketPath);
    TunneldPlugin(QString socketPath, Declared declared);
    ~TunneldPlugin() override;

    QCoro::Task<void> initialize() override;
    QCoro::Task<QVariant> invoke(QString method, QVariantMap args) override;
    QCoro::Task<void> connect(QString config) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> abandonConnect() override;
    QCoro::Task<QString> status() override;
    Broadcast<QString> &statusEvents() override { return m_events; }
    // The helper reconfigures a running tunnel in place under its firewall.
    bool replacesInPlace() const override { return true; }
    // "probeDirect": the helper sends the GET itself with the fwmark that
    // skips the tunnel and passes its block. Names are looked up beforehand
    // (at connect), since a block forbids DNS.
    QCoro::Task<int> probeDirect(QString url, std::chrono::milliseconds limit) override;

    // "quelta-tunnel-query": the copy next to the running program when there
    // is one, else the one on PATH (installed to <prefix>/bin).
    static QString queryProgram();
    // "--socket" and the tunnel_socket setting.
    static QStringList queryArguments();

private:
    class EventStream;

    QCoro::Task<QJsonObject> request(QString method, QJsonObject params, std::chrono::milliseconds limit);
    void ensureSubscribed();
    QCoro::Task<QStringList> backendAddresses();
    // Looks the names up (all at once, bounded) and keeps each answer; a
    // failed lookup keeps the last one.
    QCoro::Task<void> lookUp(QStringList names);
    // Status news from the subscription: the event goes out, then the block
    // is brought up to date.
    void onStatusNews(const QString &status, std::optional<bool> blocking);
    QCoro::Task<void> refreshBlocking();
    void noteBlocking(const QJsonObject &statusResult);
    // "pausedMs" of a status answer, an event or a pause's answer.
    void notePause(const QJsonObject &news);

    QString m_socketPath;
    Declared m_declared;
    QHash<QString, QStringList> m_known; // name -> the last addresses found
    QString m_lastEvent;                 // the last status the subscription reported
    Broadcast<QString> m_events;
    std::unique_ptr<EventStream> m_stream;
    // Flows that outlive a wait check it before they touch this plug-in.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

#pragma once

#include "fault_rules.h"
#include "http_types.h"
#include "world.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QJsonArray>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>

namespace devserver {

class StatusSockets;
class GuardedTcpServer;

// The HTTP and WebSocket front of the development back end. It dispatches
// every request itself (so a wrong method gets 405 and an unknown path a JSON
// 404), answers on the raw socket only while the client is still connected
// (a late answer to a closed socket would crash the Qt 6.4 responder), plants
// the faults of the control API, and keeps a journal of requests for tests.
class DevServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    DevServer(World &world, bool quiet, QObject *parent = nullptr);
    ~DevServer() override;

    bool listenOn(const QHostAddress &address, quint16 port, QString &error);
    quint16 port() const { return m_port; }
    void shutdown();

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    using Handler = std::function<void(Request &, Respond)>;
    using SyncHandler = std::function<Reply(Request &)>;
    using AccountHandler = std::function<Reply(Request &, Account &)>;
    using AsyncAccountHandler = std::function<void(Request &, Account &, Respond)>;
    struct Route {
        QByteArray method;
        QRegularExpression pattern;
        Handler handler;
    };
    enum class Gate { open, planService };

    void route(const char *method, const QString &pattern, Handler h);
    void route(const char *method, const QString &pattern, SyncHandler h);
    // Bearer token checked; with Gate::planService a blocked account gets its 403 code.
    void authed(const char *method, const QString &pattern, AccountHandler h, Gate gate = Gate::open);
    void authedAsync(const char *method, const QString &pattern, AsyncAccountHandler h,
                     Gate gate = Gate::open);

    void addSessionRoutes();
    void addAccountRoutes();
    void addVeldraRoutes();
    void addQueltaRoutes();
    void addQueltaClientListRoutes();
    void addQueltaClientEditRoutes();
    void addQueltaClientConfRoutes();
    void addQueltaServerRoutes();
    void addQueltaInvitedRoutes();
    void addZorvikRoutes();
    void addSupportRoutes();
    void addPublicRoutes();
    void addControlRoutes();
    void addControlStateRoutes();
    void addControlFaultRoutes();
    void addControlSocketRoutes();
    void addControlRecordRoutes();

    Account *authenticate(const Request &r, Reply &error);
    static Reply blocked(const Account &a);
    Reply listReply(const Request &r, const Account &a, const QJsonArray &items);
    static QJsonArray seededConnectedUsers(const QueltaServer &s);
    static QJsonArray liveConnectedUsers(QueltaServer &s, const QList<ExitPeer> &peers);
    QueltaServer *queltaOf(Account &a, const Request &r, Reply &error);

    static Request copyRequest(const QHttpServerRequest &request);
    void dispatch(Request r, Respond respond);
    void send(const QPointer<QTcpSocket> &socket, const Reply &reply, bool closeAfter);
    void journal(const Request &r);
    bool isControlPath(const QString &path) const;
    bool handleUpgrade(const Request &r, QTcpSocket *socket);
    void onNewWebSocket();

    World &m_world;
    bool m_quiet;
    quint16 m_port = 0;
    GuardedTcpServer *m_tcp = nullptr;
    StatusSockets *m_sockets;
    FaultRules m_faults;
    QList<Route> m_routes;
    QJsonArray m_journal;
    QHash<QTcpSocket *, Reply> m_refusedUpgrades;
};

} // namespace devserver

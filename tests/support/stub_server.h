#pragma once

#include <QByteArray>
#include <QHash>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <functional>

// A tiny HTTP server on a loopback ephemeral port for unit tests: each path
// answers what the test scripted, and every request is recorded.
class StubServer {
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        int delayMs = 0;   // answer late (tests of time-outs)
        bool drop = false; // close the connection without answering
    };
    struct Request {
        QByteArray method;
        QString path;
        QString query;
        QHash<QByteArray, QByteArray> headers; // names lower-cased
        QList<QByteArray> headerOrder;         // lower-cased names, in order
        QByteArray body;
    };
    using Handler = std::function<Reply(const Request &)>;

    StubServer();
    ~StubServer();

    // `method` empty = any method.
    void on(const QByteArray &method, const QString &path, Handler handler);
    void on(const QByteArray &method, const QString &path, Reply reply);

    QString baseUrl() const;
    quint16 port() const { return m_port; }
    QList<Request> requests;
    QList<Request> requestsTo(const QString &path) const;

private:
    struct Route {
        QByteArray method;
        QString path;
        Handler handler;
    };
    QHttpServer m_server;
    quint16 m_port = 0;
    QList<Route> m_routes;
};

// Test tables carry replies in their columns.
Q_DECLARE_METATYPE(StubServer::Reply)

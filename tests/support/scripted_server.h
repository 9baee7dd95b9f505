#pragma once

#include "support/fakes.h"
#include "support/stub_server.h"

#include <QHash>

#include <memory>

// One stub server for a whole test class, with answers the test case scripts.
// (A server per case lets the next one get the same loopback port, and the
// HTTP client's kept-alive connection to the old one then trips a Qt 6.4
// double free when it resends.)
class ScriptedServer {
public:
    ScriptedServer() : m_server(std::make_unique<StubServer>()) {}

    // Routes every request of `method` to `path` to the handler set for it now.
    void route(const QByteArray &method, const QString &path) {
        const QString key = QString::fromLatin1(method) + QLatin1Char(' ') + path;
        m_server->on(method, path, [this, key](const StubServer::Request &r) {
            auto it = m_handlers.constFind(key);
            if (it == m_handlers.constEnd()) return StubServer::Reply{404, R"({"detail":"not found"})"};
            return (*it)(r);
        });
    }
    void on(const QByteArray &method, const QString &path, StubServer::Handler handler) {
        m_handlers.insert(QString::fromLatin1(method) + QLatin1Char(' ') + path, std::move(handler));
    }
    void on(const QByteArray &method, const QString &path, StubServer::Reply reply) {
        on(method, path, [reply](const StubServer::Request &) { return reply; });
    }
    // Forget the answers and the recorded requests (between cases).
    void reset() {
        m_handlers.clear();
        m_server->requests.clear();
    }
    QList<StubServer::Request> requestsTo(const QString &path) const { return m_server->requestsTo(path); }
    QString baseUrl() const { return m_server->baseUrl(); }

private:
    std::unique_ptr<StubServer> m_server;
    QHash<QString, StubServer::Handler> m_handlers;
};

// A fresh fake platform for the next case, its back end pointed at `server`
// (whose answers and records are cleared) and signed in with `token`. The
// caller drops its previous platform first: constructing one resets the
// registry.
inline std::unique_ptr<TestPlatform> signedInPlatform(ScriptedServer &server, const QString &token) {
    auto tp = std::make_unique<TestPlatform>();
    server.reset();
    tp->settings->apiBaseUrl = server.baseUrl();
    tp->install();
    tp->secrets->values.insert(QStringLiteral("auth_token"), token);
    return tp;
}

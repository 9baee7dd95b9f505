#pragma once

#include <QTcpServer>
#include <QTcpSocket>

namespace devserver {

// The listening socket of the dev server. Qt HttpServer 6.4 buffers whole
// request bodies without any limit and never answers "Expect: 100-continue";
// this server looks at each connection's bytes before the HTTP parser does:
// a request announcing (or sending) more than the body limit gets 413 and the
// connection is closed, and a request that expects 100-continue gets it.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    GuardedTcpServer(qint64 maxBodyBytes, QObject *parent = nullptr);
    // The dev server answered the current request of `socket`: the next bytes start a new one.
    static void answered(QTcpSocket *socket);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void inspect(QTcpSocket *socket);
    void refuse(QTcpSocket *socket);
    qint64 m_maxBody;
};

} // namespace devserver

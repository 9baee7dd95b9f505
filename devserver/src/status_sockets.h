#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QWebSocket>

#include <functional>
#include <memory>

namespace devserver {

class World;

// The Zorvik status sockets ("/ws/zorvik_status/?token=…"). Each open socket
// belongs to the account whose token opened it; it gets a status message when
// it opens, whenever the account's Zorvik status changes, and every
// `status_push_interval_s`. The client never sends anything; what it sends is
// ignored.
class StatusSockets : public QObject {
    Q_OBJECT
public:
    StatusSockets(World &world, QObject *parent = nullptr);
    ~StatusSockets() override;

    void accept(std::unique_ptr<QWebSocket> socket, int accountId);
    void push(int accountId);
    // accountId < 0: every socket. Returns how many were addressed.
    int closeAll(int accountId, int code, const QString &reason);
    int sendText(int accountId, const QString &text);
    int count(int accountId = -1) const;
    static QJsonObject statusMessage(const QJsonObject &payload);

private:
    struct Entry {
        QWebSocket *socket;
        int accountId;
    };
    QJsonObject payloadFor(int accountId) const;
    World &m_world;
    QList<Entry> m_sockets;
    QTimer m_tick;
};

} // namespace devserver

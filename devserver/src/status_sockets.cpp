/*
 * Keeps the open status sockets in one list and sends them their account's state as JSON text. A
 * socket enters through accept(), gets a first message at once, and then hears from the world's
 * change signal and an optional timer. Each message is built afresh from the world, so nothing is
 * cached here. Entries leave the list when their socket reports `disconnected`, which is also how
 * closeAll() empties it.
 */
#include "status_sockets.h"

#include "world.h"

#include <QJsonDocument>

namespace devserver {

StatusSockets::StatusSockets(World &world, QObject *parent) : QObject(parent), m_world(world) {
    connect(&m_world, &World::zorvikStatusChanged, this, &StatusSockets::push);
    connect(&m_world, &World::wasReset, this,
            [this] { closeAll(-1, int(QWebSocketProtocol::CloseCodeGoingAway), QStringLiteral("reset")); });
    // Read once, so a later change of the setting does not reach a running timer. 0.5 gives a tick
    // of 500 ms; 0 or less leaves only the messages sent on opening and on change.
    const double interval = m_world.settings().statusPushIntervalS;
    if (interval > 0) {
        m_tick.setInterval(int(interval * 1000));
        connect(&m_tick, &QTimer::timeout, this, [this] {
            for (const auto &e : std::as_const(m_sockets))
                e.socket->sendTextMessage(QString::fromUtf8(
                    QJsonDocument(statusMessage(payloadFor(e.accountId))).toJson(QJsonDocument::Compact)));
        });
        m_tick.start();
    }
}

StatusSockets::~StatusSockets() {
    for (const auto &e : std::as_const(m_sockets)) {
        // Cuts the `disconnected` handler first, because abort() could otherwise trigger it and
        // remove entries from the list this loop is walking.
        e.socket->disconnect(this);
        e.socket->abort();
        delete e.socket;
    }
}

QJsonObject StatusSockets::statusMessage(const QJsonObject &payload) {
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("status")},
                       {QStringLiteral("payload"), payload}};
}

QJsonObject StatusSockets::payloadFor(int accountId) const {
    const Account *a = m_world.accountById(accountId);
    // The account may be gone while its socket is still open; the message then carries an empty
    // payload.
    if (!a) return {};
    return QJsonObject{
        {QStringLiteral("plan"), a->plan},
        {QStringLiteral("connected"), a->zorvikConnected},
        {QStringLiteral("country"), a->zorvikCountry.isEmpty() ? QJsonValue() : QJsonValue(a->zorvikCountry)},
        {QStringLiteral("active"), a->active},
        {QStringLiteral("server_time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}};
}

void StatusSockets::accept(std::unique_ptr<QWebSocket> owned, int accountId) {
    // From here the socket belongs to this object as its QObject parent, until the handler below
    // or the destructor deletes it.
    QWebSocket *s = owned.release();
    s->setParent(this);
    m_sockets.append({s, accountId});
    connect(s, &QWebSocket::disconnected, this, [this, s] {
        for (int i = 0; i < m_sockets.size(); ++i)
            if (m_sockets[i].socket == s) {
                // Looked up by pointer, since positions shift as other sockets leave.
                m_sockets.removeAt(i);
                break;
            }
        // Not a plain delete, because the socket is still in the middle of emitting this signal.
        s->deleteLater();
    });
    s->sendTextMessage(QString::fromUtf8(
        QJsonDocument(statusMessage(payloadFor(accountId))).toJson(QJsonDocument::Compact)));
}

void StatusSockets::push(int accountId) {
    // Built once, as all sockets of an account get the same text.
    const auto text =
        QString::fromUtf8(QJsonDocument(statusMessage(payloadFor(accountId))).toJson(QJsonDocument::Compact));
    for (const auto &e : std::as_const(m_sockets))
        if (e.accountId == accountId) e.socket->sendTextMessage(text);
}

int StatusSockets::closeAll(int accountId, int code, const QString &reason) {
    int n = 0;
    const auto sockets = m_sockets; // closing edits the list through `disconnected`
    for (const auto &e : sockets)
        if (accountId < 0 || e.accountId == accountId) {
            e.socket->close(QWebSocketProtocol::CloseCode(code), reason);
            ++n;
        }
    return n;
}

int StatusSockets::sendText(int accountId, const QString &text) {
    int n = 0;
    for (const auto &e : std::as_const(m_sockets))
        if (accountId < 0 || e.accountId == accountId) {
            e.socket->sendTextMessage(text);
            ++n;
        }
    return n;
}

int StatusSockets::count(int accountId) const {
    int n = 0;
    for (const auto &e : m_sockets)
        n += (accountId < 0 || e.accountId == accountId) ? 1 : 0;
    return n;
}

} // namespace devserver

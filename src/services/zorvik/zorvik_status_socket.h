#pragma once

#include "zorvik/zorvik_service.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QTimer>

class QWebSocket;

// The account's status socket of the Zorvik plan, and the countries it asks
// for. No widgets: the Zorvik dashboard owns one while it is shown and
// listens to `changed`.
//
//   idle ──_connectWebSocket──> checking session ──ok──> connected
//   checking session ──no session / no token──> idle for good (only a new screen tries again)
//   connected ──error / closed / failed open──> waiting (reconnect pending, 5 s) ──> checking session
//
// `socket connected` and `reconnect pending` keep a second socket from being
// opened; `m_connecting` covers the session check in between. A "status"
// message while no countries are loaded fetches them once. The socket never
// touches the tunnel.
class ZorvikStatusSocket : public QObject {
    Q_OBJECT
public:
    explicit ZorvikStatusSocket(QObject *parent = nullptr);
    ~ZorvikStatusSocket() override;

    // The first status fetch (and the countries when it answers), then the
    // socket.
    void start();

    QCoro::Task<void> _loadInitialStatus();
    QCoro::Task<void> _loadCountriesFromBackend();
    QCoro::Task<void> _connectWebSocket();
    void _scheduleReconnect();

    bool socketConnected() const { return m_socketConnected; }
    bool reconnectPending() const { return m_reconnectPending; }
    bool loadingCountries() const { return m_loadingCountries; }
    const QList<ZorvikCountry> &countries() const { return m_countries; }
    int socketsOpened() const { return m_socketsOpened; }
    QWebSocket *socket() const { return m_socket; }

signals:
    // The socket's state or the countries changed.
    void changed();

private:
    void onSocketMessage(const QString &text);
    void onSocketFailed(QWebSocket *socket, const QString &error);
    void onSocketClosed(QWebSocket *socket);
    void dropSocket();

    bool m_socketConnected = false;
    bool m_reconnectPending = false;
    bool m_connecting = false;
    QList<ZorvikCountry> m_countries;
    bool m_loadingCountries = false;
    QWebSocket *m_socket = nullptr;
    QTimer m_reconnectTimer;
    int m_socketsOpened = 0;
};

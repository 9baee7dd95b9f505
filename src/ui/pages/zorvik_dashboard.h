#pragma once

#include "zorvik/zorvik_service.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class BusyButton;
class QWebSocket;
class QTimer;

// The screen of the Zorvik plan (and of every plan this client does not
// know): it says the service is not available here and offers the top menu
// and log-out. Behind it, it keeps the account's status socket open.
//
// Status socket:
//   idle ──_connectWebSocket──> checking session ──ok──> connected
//   checking session ──no session / no token──> idle for good (only a new screen tries again)
//   connected ──error / closed / failed open──> waiting (reconnect pending, 5 s) ──> checking session
//
// `socket connected` and `reconnect pending` keep a second socket from being
// opened; `m_connecting` covers the session check in between. The dashboard
// never touches the tunnel.
class ZorvikDashboard : public QWidget {
    Q_OBJECT
public:
    explicit ZorvikDashboard(QWidget *parent = nullptr);
    ~ZorvikDashboard() override;

    QCoro::Task<void> _loadInitialStatus();
    QCoro::Task<void> _loadCountriesFromBackend();
    QCoro::Task<void> _connectWebSocket();
    void _scheduleReconnect();
    QCoro::Task<void> _logout();

    // For tests.
    bool socketConnected() const { return m_socketConnected; }
    bool reconnectPending() const { return m_reconnectPending; }
    bool loadingCountries() const { return m_loadingCountries; }
    const QList<ZorvikCountry> &countries() const { return m_countries; }
    int socketsOpened() const { return m_socketsOpened; }
    QWebSocket *socket() const { return m_socket; }
    BusyButton *logoutButton() const { return m_logout; }

private:
    void onSocketMessage(const QString &text);
    void onSocketFailed(QWebSocket *socket, const QString &error);
    void onSocketClosed(QWebSocket *socket);
    void dropSocket();
    QCoro::Task<void> _sendStartupDiagnostics();

    bool m_loggingOut = false;
    bool m_socketConnected = false;
    bool m_reconnectPending = false;
    bool m_connecting = false;
    QList<ZorvikCountry> m_countries;
    bool m_loadingCountries = false;
    QWebSocket *m_socket = nullptr;
    QTimer *m_reconnectTimer;
    int m_socketsOpened = 0;
    BusyButton *m_logout;
};

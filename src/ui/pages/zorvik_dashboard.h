#pragma once

#include "zorvik/zorvik_service.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class BusyButton;
class QWebSocket;
class ZorvikStatusSocket;

// The screen of the Zorvik plan (and of every plan this client does not
// know): it says the service is not available here and offers the top menu
// and log-out. Behind it, it keeps the account's status socket open
// (`ZorvikStatusSocket`, services/zorvik) while it exists. The dashboard
// never touches the tunnel.
class ZorvikDashboard : public QWidget {
    Q_OBJECT
public:
    explicit ZorvikDashboard(QWidget *parent = nullptr);
    ~ZorvikDashboard() override;

    QCoro::Task<void> _logout();

    // For tests.
    ZorvikStatusSocket *statusSocket() const { return m_status; }
    bool socketConnected() const;
    bool reconnectPending() const;
    bool loadingCountries() const;
    const QList<ZorvikCountry> &countries() const;
    int socketsOpened() const;
    QWebSocket *socket() const;
    BusyButton *logoutButton() const { return m_logout; }

private:
    QWidget *buildTopBar();
    QWidget *buildUnavailableCard();
    QCoro::Task<void> _sendStartupDiagnostics();

    bool m_loggingOut = false;
    ZorvikStatusSocket *m_status;
    BusyButton *m_logout;
};

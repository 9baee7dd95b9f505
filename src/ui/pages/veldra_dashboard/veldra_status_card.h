#pragma once

#include "pages/veldra_dashboard/veldra_dashboard_state.h"

#include <QFrame>

class BusyButton;
class QLabel;
class QPushButton;
class Spinner;

// The tunnel's state: title and country, protected/unprotected and protocol
// badges, public address, server, the reconnection row and the main button.
class VeldraStatusCard : public QFrame {
    Q_OBJECT
public:
    explicit VeldraStatusCard(QWidget *parent = nullptr);
    void render(const VeldraDashboardState &s);

    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    QLabel *statusBadge() const { return m_statusBadge; }
    QLabel *publicIpValue() const { return m_ipValue; }
    QLabel *serverValue() const { return m_serverValue; }
    BusyButton *mainButton() const { return m_main; }
    BusyButton *refreshButton() const { return m_refresh; }
    QWidget *reconnectRow() const { return m_reconnectRow; }

signals:
    void mainPressed();
    void refreshPressed();

private:
    QLabel *m_shield, *m_title, *m_subtitle, *m_flag;
    QFrame *m_statusFrame;
    QLabel *m_statusIcon, *m_statusBadge, *m_protoBadge;
    QLabel *m_ipLabel, *m_ipValue;
    Spinner *m_ipSpinner;
    QLabel *m_serverLabel, *m_serverValue;
    QWidget *m_reconnectRow;
    QLabel *m_reconnectText;
    BusyButton *m_main, *m_refresh;
    QPushButton *m_check; // opens the protection check while connected
    QString m_look = QStringLiteral("?");
};

#pragma once

#include "pages/quelta_dashboard/quelta_dashboard_state.h"

#include <QWidget>

class AppErrorBanner;
class ConnectedUsersPro;
class QBoxLayout;
class QPushButton;
class SystemStatusCompact;

// The home section: the error banner of a failed visible load, then the
// status panel and the connected users, side by side (4 : 6) from 980 px of
// content width, stacked below that.
class QueltaHomeSection : public QWidget {
    Q_OBJECT
public:
    explicit QueltaHomeSection(QWidget *parent = nullptr);
    void render(const QueltaDashboardState &s);

    SystemStatusCompact *statusPanel() const { return m_status; }
    ConnectedUsersPro *usersPanel() const { return m_users; }
    AppErrorBanner *errorBanner() const { return m_banner; }
    bool sideBySide() const;

signals:
    void retryPressed();
    void closeErrorPressed();

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    QBoxLayout *m_panels;
    SystemStatusCompact *m_status;
    ConnectedUsersPro *m_users;
    AppErrorBanner *m_banner = nullptr;
    QWidget *m_bannerSlot;
    QPushButton *m_check; // opens the protection check while this computer is connected
};

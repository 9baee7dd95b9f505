#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class BusyButton;
class QLabel;
class QToolButton;

// The top bar of a dashboard: logo, brand, plan badge, the dashboard-wide
// actions, the log-out button and the top menu.
class DashboardTopBar : public QWidget {
    Q_OBJECT
public:
    explicit DashboardTopBar(QWidget *parent = nullptr);
    // The plan's brand word and badge texts.
    // `badgeColour` is the pill's background (the brand colour by default).
    void render(const QString &brand, const QString &badge, bool loggingOut, const QColor &badgeColour);
    void render(const QString &brand, const QString &badge, bool loggingOut);
    // Veldra's brand word with another plan's badge key and colour.
    void showPlan(const QString &badgeKey, const QColor &badgeColour, bool loggingOut);
    // A dashboard-wide action, left of the log-out button (after the ones
    // added before).
    void addAction(QWidget *action);
    BusyButton *logoutButton() const { return m_logout; }
    QToolButton *menuButton() const { return m_menu; }

signals:
    void logoutPressed();
    void menuPressed();

private:
    QLabel *m_brand;
    QLabel *m_badge;
    BusyButton *m_logout;
    QToolButton *m_menu;
};

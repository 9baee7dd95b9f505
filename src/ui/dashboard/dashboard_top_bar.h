#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class BusyButton;
class QLabel;
class QToolButton;

// Logo, brand, plan badge, the log-out button and the top menu.
class VeldraTopBar : public QWidget {
    Q_OBJECT
public:
    explicit VeldraTopBar(QWidget *parent = nullptr);
    // The plan's brand word and badge texts.
    // `badgeColour` is the pill's background (the brand colour by default).
    void render(const QString &brand, const QString &badge, bool loggingOut, const QColor &badgeColour);
    void render(const QString &brand, const QString &badge, bool loggingOut);
    // Veldra's brand word with another plan's badge key and colour.
    void showPlan(const QString &badgeKey, const QColor &badgeColour, bool loggingOut);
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

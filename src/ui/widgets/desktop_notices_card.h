#pragma once

#include <QWidget>

class ToggleSwitch;

// The settings card of every plan that turns the desktop notifications of the
// tunnel (drops, reconnects, a block, a session the server ended) on and off.
class DesktopNoticesCard : public QWidget {
    Q_OBJECT
public:
    explicit DesktopNoticesCard(QWidget *parent = nullptr);
    ToggleSwitch *toggle() const { return m_switch; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    ToggleSwitch *m_switch;
};

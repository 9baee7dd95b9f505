#pragma once

#include <QFrame>

class BusyButton;
class QLabel;

// What every dashboard shows while the kill switch of a full tunnel holds
// with no tunnel behind it (VeldraVpnService::blocking()): the status reads
// "disconnected", yet nothing gets through, and without this the user cannot
// tell why. It says so in plain words and offers both ways out: connect
// again, or turn the protection off (an explicit disconnect, after which
// traffic goes out directly).
class ProtectionBlockNotice : public QFrame {
    Q_OBJECT
public:
    explicit ProtectionBlockNotice(QWidget *parent = nullptr);

    // Shown while `blocking`. `reconnecting` / `turningOff`: that way out is
    // under way (its button spins, both wait).
    void render(bool blocking, bool reconnecting, bool turningOff);

    QLabel *titleLabel() const { return m_title; }
    QLabel *textLabel() const { return m_text; }
    BusyButton *reconnectButton() const { return m_reconnect; }
    BusyButton *turnOffButton() const { return m_turnOff; }

signals:
    void reconnectPressed();
    void turnOffPressed();

private:
    void retext();
    QLabel *m_title;
    QLabel *m_text;
    BusyButton *m_reconnect;
    BusyButton *m_turnOff;
};

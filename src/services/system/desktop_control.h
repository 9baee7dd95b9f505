#pragma once

#include "core/observable.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

// What the desktop may ask of the running client from outside the window (a
// script, a keyboard shortcut, a panel applet over D-Bus): connect, disconnect
// and the tunnel's state. Connecting and disconnecting are the dashboard's own
// acts (a country, an own-server client, the invited configuration; the user's
// explicit disconnect, which keeps automatic reconnects away), so the
// dashboard on screen hands them in; while none is (signed out) nothing can be
// connected.
//
// State names: "signed-out", "disconnected", "connecting", "connected",
// "blocked" (the kill switch holds with no tunnel behind it).
class DesktopControl : public QObject {
    Q_OBJECT
public:
    struct Plan {
        std::function<void()> connect;
        std::function<void()> disconnect;
    };

    static DesktopControl &instance();

    // The dashboard on screen; it stays until `owner` is destroyed or another
    // dashboard takes over.
    void setPlan(QObject *owner, Plan plan);

    // False when signed out (no dashboard to act).
    bool connectTunnel();
    bool disconnectTunnel();

    QString state() const { return m_state; }
    // The server of the tunnel that is up ("address:port"), else empty.
    QString server() const { return m_server; }
    // What the tunnel was connected to: a country code, "Quelta" or
    // "Quelta-Invited"; else empty.
    QString target() const { return m_target; }

    // Follows the tunnel service from now on (once, at start-up).
    void start();
    void resetForTests();

signals:
    // After every change of state, server or target.
    void changed();

private:
    DesktopControl() = default;
    void refresh();
    void setFigures(const QString &state, const QString &server, const QString &target);

    QPointer<QObject> m_owner;
    Plan m_plan;
    QString m_state = QStringLiteral("signed-out");
    QString m_server;
    QString m_target;
    QString m_tunnel = QStringLiteral("disconnected"); // the tunnel service's last word
    bool m_started = false;
    int m_generation = 0;
    Subscription m_statusSub;
    Subscription m_blockingSub;
    Subscription m_transitionSub;
};

#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>

#include <functional>

// The running client on the user's session bus, under the name of its desktop
// entry ("net.quelta.Quelta", object "/net/quelta/Quelta", interface
// "net.quelta.Quelta1"):
//   ShowWindow()  raises and focuses the window (a second start calls it)
//   Connect()     the dashboard's own connect: the last country, the chosen
//                 own-server client, the invited configuration
//   Disconnect()  the user's explicit disconnect
//   State, Server, Target (read-only properties) and StateChanged(state),
//   with org.freedesktop.DBus.Properties.PropertiesChanged as well.
// Connect and Disconnect fail with "net.quelta.Quelta1.Error.SignedOut"
// while no dashboard is on screen. Only the session bus carries it: the
// user's own processes reach it, nobody else's.
class DesktopBus : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.quelta.Quelta1")
    Q_PROPERTY(QString State READ state)
    Q_PROPERTY(QString Server READ server)
    Q_PROPERTY(QString Target READ target)
public:
    static inline const QString kService = QStringLiteral("net.quelta.Quelta");
    static inline const QString kPath = QStringLiteral("/net/quelta/Quelta");
    static inline const QString kInterface = QStringLiteral("net.quelta.Quelta1");

    // `showWindow` brings the window to the front.
    explicit DesktopBus(std::function<void()> showWindow, QObject *parent = nullptr);
    // Registers the object and the name on the session bus; false (and a
    // warning) when there is no session bus or the name is taken.
    bool publish();

    QString state() const;
    QString server() const;
    QString target() const;

    // For a second start: asks the running client to show its window. False
    // when nobody answered within `timeoutMs`.
    static bool showRunning(int timeoutMs, QString *error);

public slots:
    Q_SCRIPTABLE void ShowWindow();
    Q_SCRIPTABLE void Connect();
    Q_SCRIPTABLE void Disconnect();

signals:
    Q_SCRIPTABLE void StateChanged(const QString &state);

private:
    void announce();

    std::function<void()> m_showWindow;
    QString m_announcedState = QStringLiteral("signed-out");
};

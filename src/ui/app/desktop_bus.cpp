/*
 * Offers the running client over D-Bus and lets a second process call it. publish() exports the
 * object and takes the name; Connect, Disconnect and the properties then forward to the
 * DesktopControl singleton, while ShowWindow runs the callback given at construction.
 * DesktopControl's changed signal leads to announce(), which tells the bus. showRunning() is the
 * caller's side and needs no DesktopBus object.
 */
#include "app/desktop_bus.h"

#include "support/app_log_service.h"
#include "system/desktop_control.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

namespace {
const QString kDesktopBusTag = QStringLiteral("DesktopBus");
const QString kSignedOut = QStringLiteral("net.quelta.Quelta1.Error.SignedOut");
} // namespace

DesktopBus::DesktopBus(std::function<void()> showWindow, QObject *parent)
    : QObject(parent), m_showWindow(std::move(showWindow)) {
    connect(&DesktopControl::instance(), &DesktopControl::changed, this, &DesktopBus::announce);
}

bool DesktopBus::publish() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        AppLogService::w(kDesktopBusTag,
                         QStringLiteral("No session bus: the client cannot be driven over D-Bus"));
        return false;
    }
    if (!bus.registerObject(kPath, this,
                            QDBusConnection::ExportScriptableSlots |
                                QDBusConnection::ExportScriptableSignals |
                                QDBusConnection::ExportAllProperties)) {
        AppLogService::w(kDesktopBusTag,
                         QStringLiteral("Could not register %1 on the session bus").arg(kPath));
        return false;
    }
    // The name comes last, so whoever sees it owned finds the object already there. If it is
    // taken, the object is withdrawn again and a failed publish() leaves nothing exported.
    if (!bus.registerService(kService)) {
        AppLogService::w(kDesktopBusTag, QStringLiteral("The name %1 is taken on the session bus: %2")
                                             .arg(kService, bus.lastError().message()));
        bus.unregisterObject(kPath);
        return false;
    }
    AppLogService::i(kDesktopBusTag, QStringLiteral("On the session bus as %1").arg(kService));
    return true;
}

QString DesktopBus::state() const {
    return DesktopControl::instance().state();
}
QString DesktopBus::server() const {
    return DesktopControl::instance().server();
}
QString DesktopBus::target() const {
    return DesktopControl::instance().target();
}

void DesktopBus::ShowWindow() {
    AppLogService::i(kDesktopBusTag, QStringLiteral("ShowWindow asked over D-Bus"));
    if (m_showWindow) m_showWindow();
}

void DesktopBus::Connect() {
    AppLogService::i(kDesktopBusTag, QStringLiteral("Connect asked over D-Bus"));
    // The tunnel call comes first and so runs for local callers too. sendErrorReply() needs the
    // message being handled, which exists only during a D-Bus call, hence the calledFromDBus()
    // check.
    if (!DesktopControl::instance().connectTunnel() && calledFromDBus())
        sendErrorReply(kSignedOut, QStringLiteral("Nobody is signed in: sign in first"));
}

void DesktopBus::Disconnect() {
    AppLogService::i(kDesktopBusTag, QStringLiteral("Disconnect asked over D-Bus"));
    if (!DesktopControl::instance().disconnectTunnel() && calledFromDBus())
        sendErrorReply(kSignedOut, QStringLiteral("Nobody is signed in: there is no tunnel of yours"));
}

void DesktopBus::announce() {
    // StateChanged for a new state; PropertiesChanged for any new figure.
    if (state() != m_announcedState) {
        // Stored before the emit, so a slot that leads back here does not announce the same state
        // twice.
        m_announcedState = state();
        emit StateChanged(m_announcedState);
    }
    // Qt does not send PropertiesChanged for exported properties by itself, so the signal is built
    // by hand.
    QDBusMessage changed = QDBusMessage::createSignal(
        kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    const QVariantMap values{{QStringLiteral("State"), state()},
                             {QStringLiteral("Server"), server()},
                             {QStringLiteral("Target"), target()}};
    // The arguments are the interface, the changed values and the names of invalidated properties;
    // that last list is empty because all three values are sent each time.
    changed << kInterface << values << QStringList();
    QDBusConnection::sessionBus().send(changed);
}

bool DesktopBus::showRunning(int timeoutMs, QString *error) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (error) *error = QStringLiteral("no session bus");
        return false;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("ShowWindow"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    // The error name must come first: SingleInstance::claim() tests the start of this text, and
    // tries again on "org.freedesktop.DBus.Error.NoReply: ..." but gives up on "no session bus".
    if (error) *error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
    return false;
}

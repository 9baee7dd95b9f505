#include "platform/linux/freedesktop_notifier.h"

#include "core/errors.h"

#include <QCoroDBusPendingReply>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

QCoro::Task<bool> FreedesktopNotifier::init() {
    auto bus = QDBusConnection::sessionBus();
    co_return bus.isConnected();
}

QCoro::Task<void> FreedesktopNotifier::show(QString id, QString title, QString body) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) throw AppException(QStringLiteral("no session bus for notifications"));
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("x-quelta-id"), id);
    msg << QStringLiteral("Quelta") << quint32(0) << QStringLiteral("network-vpn") << title << body
        << QStringList() << hints << qint32(-1);
    QDBusPendingReply<quint32> reply = bus.asyncCall(msg, 5000);
    co_await reply;
    if (reply.isError())
        throw AppException(QStringLiteral("notification failed: ") + reply.error().message());
}

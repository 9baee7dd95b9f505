#include "platform/linux/freedesktop_notifier.h"

#include "core/async.h"
#include "core/errors.h"

#include <QCoroDBusPendingReply>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QScopeGuard>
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
    // A notification with the id of one still on show replaces it (the
    // server's own number for it) instead of stacking a second one; one sent
    // meanwhile waits for the number of the one before.
    for (int waited = 0; m_sending.contains(id) && waited < 100; ++waited)
        co_await sleepFor(std::chrono::milliseconds(50));
    m_sending.insert(id);
    const auto done = qScopeGuard([this, id] { m_sending.remove(id); });
    const quint32 replaces = m_shown.value(id, 0);
    msg << QStringLiteral("Quelta") << replaces << QStringLiteral("network-vpn") << title << body
        << QStringList() << hints << qint32(-1);
    QDBusPendingReply<quint32> reply = bus.asyncCall(msg, 5000);
    co_await reply;
    if (reply.isError())
        throw AppException(QStringLiteral("notification failed: ") + reply.error().message());
    m_shown.insert(id, reply.value());
}

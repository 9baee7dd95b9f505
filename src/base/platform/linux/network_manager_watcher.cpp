/*
 * Follows the primary network connection through a chain of asynchronous D-Bus reads: refresh()
 * asks for its object path, readActive() for its name and kind, readSsid() for the Wi-Fi name.
 * Each branch ends in settle(), which stores the result and publishes it if it differs. The
 * generation number taken by refresh() travels along the chain, so a newer chain makes the older
 * ones count for nothing. A new chain starts when the service changes owner or one of the watched
 * properties changes.
 */
#include "platform/linux/network_manager_watcher.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace {
const QString kNmService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kNmPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kNmManager = QStringLiteral("org.freedesktop.NetworkManager");
const QString kNmActive = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString kNmAccessPoint = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
const QString kNmProperties = QStringLiteral("org.freedesktop.DBus.Properties");

QDBusMessage nmPropertyCall(const QString &path, const QString &method, const QVariantList &args) {
    QDBusMessage m = QDBusMessage::createMethodCall(kNmService, path, kNmProperties, method);
    m.setArguments(args);
    return m;
}

// A Get reply wraps its value in a QDBusVariant, while values inside a map may already be bare;
// both forms are accepted.
QVariant nmUnwrap(const QVariant &v) {
    return v.canConvert<QDBusVariant>() ? v.value<QDBusVariant>().variant() : v;
}

// D-Bus writes "no object" as the path "/", so callers test for that as well as for an empty
// string.
QString nmObjectPath(const QVariant &v) {
    const QVariant inner = nmUnwrap(v);
    if (inner.canConvert<QDBusObjectPath>()) return inner.value<QDBusObjectPath>().path();
    return inner.toString();
}

// Connections that ride on another network: their being primary says
// nothing about where the computer is.
bool isOverlayConnection(const QString &kind) {
    return kind == QLatin1String("vpn") || kind == QLatin1String("wireguard") ||
           kind == QLatin1String("tun") || kind == QLatin1String("loopback");
}
} // namespace

NetworkManagerWatcher::NetworkManagerWatcher(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)) {
    if (!m_bus.isConnected()) return; // no system bus: never available
    m_service = new QDBusServiceWatcher(kNmService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    // An owner change covers both coming and going; after the service has gone, the failed read is
    // what turns available() false.
    connect(m_service, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { refresh(); });
    m_bus.connect(kNmService, kNmPath, kNmProperties, QStringLiteral("PropertiesChanged"), this,
                  SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    // Runs after the subscriptions, so a change during this first reading starts a newer one.
    // Until the replies arrive, available() stays false.
    refresh();
}

void NetworkManagerWatcher::onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                                const QStringList &invalidated) {
    if (interface != kNmManager) return;
    // NetworkManager announces many things (connectivity checks, metering);
    // only a change of the primary connection is a change of network.
    for (const char *name : {"PrimaryConnection", "PrimaryConnectionType", "ActiveConnections"}) {
        const QString key = QLatin1String(name);
        // A property may be announced with its new value or just as invalidated. Either way it is
        // read afresh, and one refresh per signal is enough.
        if (changed.contains(key) || invalidated.contains(key)) {
            refresh();
            return;
        }
    }
}

void NetworkManagerWatcher::onReply(const QDBusPendingCall &call,
                                    std::function<void(const QDBusMessage &)> then) {
    // Being a child of this object, the watcher goes with it, and a reply still outstanding then
    // runs no callback.
    auto *watcher = new QDBusPendingCallWatcher(call, this);
    ++m_pending;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, then = std::move(then)] {
        watcher->deleteLater();
        then(watcher->reply());
        // Lowered after then(), which may have started the next call: the count goes 1, 2, 1 and
        // reading() stays true between the steps of a chain.
        --m_pending;
    });
}

void NetworkManagerWatcher::refresh() {
    const quint64 generation = ++m_generation;
    const QDBusMessage call =
        nmPropertyCall(kNmPath, QStringLiteral("Get"), {kNmManager, QStringLiteral("PrimaryConnection")});
    onReply(m_bus.asyncCall(call), [this, generation](const QDBusMessage &reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            // An error reply means that no manager answered, unlike the empty path below, where it
            // answered that there is no primary connection.
            settle(generation, false, {});
            return;
        }
        const QString path = nmObjectPath(reply.arguments().constFirst());
        if (path.isEmpty() || path == QLatin1String("/")) {
            settle(generation, true, {});
            return;
        }
        readActive(generation, path);
    });
}

void NetworkManagerWatcher::readActive(quint64 generation, const QString &path) {
    const QDBusMessage call = nmPropertyCall(path, QStringLiteral("GetAll"), {kNmActive});
    onReply(m_bus.asyncCall(call), [this, generation](const QDBusMessage &reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            // Gone between the two calls: the next change says where we are.
            settle(generation, true, {});
            return;
        }
        QVariantMap props;
        // The a{sv} map arrives still marshalled in a QDBusArgument and has to be streamed out
        // before its entries can be read.
        reply.arguments().constFirst().value<QDBusArgument>() >> props;
        ActiveNetwork network;
        network.name = nmUnwrap(props.value(QStringLiteral("Id"))).toString();
        network.kind = nmUnwrap(props.value(QStringLiteral("Type"))).toString();
        if (isOverlayConnection(network.kind)) {
            // Handing back the stored network leaves it in place; availability can still turn true
            // here.
            settle(generation, true, m_network);
            return;
        }
        const QString accessPoint = nmObjectPath(props.value(QStringLiteral("SpecificObject")));
        if (network.wifi() && !accessPoint.isEmpty() && accessPoint != QLatin1String("/")) {
            readSsid(generation, network, accessPoint);
            return;
        }
        settle(generation, true, network);
    });
}

void NetworkManagerWatcher::readSsid(quint64 generation, ActiveNetwork network, const QString &accessPoint) {
    const QDBusMessage call =
        nmPropertyCall(accessPoint, QStringLiteral("Get"), {kNmAccessPoint, QStringLiteral("Ssid")});
    onReply(m_bus.asyncCall(call), [this, generation, network](const QDBusMessage &reply) mutable {
        // A failed SSID read does not discard the network: its name and kind are still reported,
        // with an empty ssid.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            network.ssid = QString::fromUtf8(nmUnwrap(reply.arguments().constFirst()).toByteArray());
        settle(generation, true, network);
    });
}

void NetworkManagerWatcher::settle(quint64 generation, bool available, const ActiveNetwork &network) {
    // An older reading that arrives late changes nothing.
    if (generation != m_generation) return;
    if (available == m_available && network == m_network) return;
    m_available = available;
    m_network = available ? network : ActiveNetwork{};
    // Both fields are stored first, so a listener that calls network() gets the new one; the
    // published value tells availability alone.
    m_changes.publish(m_available);
}

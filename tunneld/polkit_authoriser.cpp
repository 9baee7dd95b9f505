/*
 * Decides whether a connected peer may use the helper by asking polkit over D-Bus. check() ties
 * the peer's pid to a start time read from /proc, makes sure of a bus connection, sends the
 * question and turns the answer into a Verdict. Refusals found before the question goes out are
 * queued on the event loop, so the callback does not run inside check(). The constructor registers
 * the D-Bus types, which has to happen before a call is marshalled.
 */
#include "polkit_authoriser.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QMetaObject>

#include <ctime>
#include <unistd.h>

namespace tunneld {

namespace {

const QString kBusConnection = QStringLiteral("quelta-tunneld-polkit");

// polkit's subject: (sa{sv}), a kind and its details.
struct Subject {
    QString kind;
    QVariantMap details;
};

// polkit's answer: (bba{ss}), authorised, a challenge (an authentication
// would be needed), and details.
struct AuthorizationResult {
    bool authorized = false;
    bool challenge = false;
    QMap<QString, QString> details;
};

// The streaming order makes the D-Bus signature: a string, then a map of variants, inside one
// structure.
QDBusArgument &operator<<(QDBusArgument &arg, const Subject &s) {
    arg.beginStructure();
    arg << s.kind << s.details;
    arg.endStructure();
    return arg;
}
// A Subject is only sent here, but qDBusRegisterMetaType() needs both directions.
const QDBusArgument &operator>>(const QDBusArgument &arg, Subject &s) {
    arg.beginStructure();
    arg >> s.kind >> s.details;
    arg.endStructure();
    return arg;
}
QDBusArgument &operator<<(QDBusArgument &arg, const AuthorizationResult &r) {
    arg.beginStructure();
    arg << r.authorized << r.challenge << r.details;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, AuthorizationResult &r) {
    arg.beginStructure();
    arg >> r.authorized >> r.challenge >> r.details;
    arg.endStructure();
    return arg;
}

} // namespace
} // namespace tunneld

// The macro specialises a Qt template, so it stands outside the namespace and ahead of the first
// use of the types in a QVariant or a reply.
Q_DECLARE_METATYPE(tunneld::Subject)
Q_DECLARE_METATYPE(tunneld::AuthorizationResult)

namespace tunneld {

std::optional<quint64> processStartTime(pid_t pid, uid_t uid, quint64 notAfterTicks) {
    if (pid <= 0) return std::nullopt;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return std::nullopt;
    bool uidMatches = false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (!line.startsWith("Uid:")) continue;
        // real, effective, saved, file system: SO_PEERCRED gave the effective one.
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        // With "Uid: 1000 0 0 0" the list is 1000, 0, 0, 0, and the second entry, 0, is compared
        // with `uid`.
        uidMatches = ids.size() > 1 && ids.at(1).toULongLong() == uid;
    }
    if (!uidMatches) return std::nullopt;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray text = stat.readAll();
    // The command name may hold spaces and parentheses: fields count from the last ')'.
    const int close = text.lastIndexOf(')');
    if (close < 0) return std::nullopt;
    // Skipping two characters passes ") ", so fields.at(0) is the state and field 22 is at index
    // 19.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // Field 22 of the line is the 20th after the name (state is the 3rd field).
    constexpr int kStartTime = 22 - 3;
    if (fields.size() <= kStartTime) return std::nullopt;
    bool ok = false;
    const quint64 start = fields.at(kStartTime).toULongLong(&ok);
    // A process started after the connection was accepted holds a recycled pid.
    if (!ok || start > notAfterTicks) return std::nullopt;
    return start;
}

PolkitAuthoriser::PolkitAuthoriser(int replyTimeoutMs, QObject *parent)
    : QObject(parent), m_timeoutMs(replyTimeoutMs) {
    qDBusRegisterMetaType<Subject>();
    qDBusRegisterMetaType<AuthorizationResult>();
    qDBusRegisterMetaType<QMap<QString, QString>>();
}

// With 100 ticks a second, 5.003 s after boot gives 500 + 1 = 501, while a process started at that
// moment carries 500 and still passes the limit in processStartTime().
quint64 PolkitAuthoriser::bootTicksNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    const auto hz = static_cast<quint64>(::sysconf(_SC_CLK_TCK));
    // Rounded up: a process started in this tick is not "later".
    return static_cast<quint64>(ts.tv_sec) * hz +
           (static_cast<quint64>(ts.tv_nsec) * hz + 999999999) / 1000000000;
}

void PolkitAuthoriser::check(const PeerCredentials &peer, quint64 acceptedAtTicks, Callback done) {
    const auto later = [this, done](Verdict v) {
        QMetaObject::invokeMethod(
            this, [done, v] { done(v); }, Qt::QueuedConnection);
    };
    const auto start = processStartTime(peer.pid, peer.uid, acceptedAtTicks);
    if (!start) {
        later({false, QStringLiteral("the connecting process cannot be identified")});
        return;
    }
    // The system bus again after it went away (a restarted bus): a connection
    // once lost stays lost.
    QDBusConnection bus = QDBusConnection(kBusConnection);
    // connectToBus() hands back an existing connection of the same name even when it is dead, so
    // the name is released first. On the first call there is nothing to release and this simply
    // connects.
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(kBusConnection);
        bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, kBusConnection);
    }
    if (!bus.isConnected()) {
        later({false,
               QStringLiteral("polkit cannot be asked: no system bus (%1)").arg(bus.lastError().message())});
        return;
    }

    // The casts fix the D-Bus types inside the variants: polkit expects an unsigned 32-bit pid, an
    // unsigned 64-bit start time and a signed 32-bit uid.
    Subject subject{QStringLiteral("unix-process"),
                    {{QStringLiteral("pid"), QVariant::fromValue(static_cast<quint32>(peer.pid))},
                     {QStringLiteral("start-time"), QVariant::fromValue(static_cast<quint64>(*start))},
                     {QStringLiteral("uid"), QVariant::fromValue(static_cast<qint32>(peer.uid))}}};
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.PolicyKit1"), QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
        QStringLiteral("org.freedesktop.PolicyKit1.Authority"), QStringLiteral("CheckAuthorization"));
    constexpr quint32 kNoUserInteraction = 0;
    call << QVariant::fromValue(subject) << QString::fromLatin1(kActionId)
         << QVariant::fromValue(QMap<QString, QString>()) << kNoUserInteraction << QString();
    // The watcher and the connection both hang on this object, so destroying it drops the pending
    // answer and the callback with it. A time-out arrives as an error reply.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, m_timeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [done](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        // A reply whose signature does not match AuthorizationResult also counts as an error, so
        // value() is read only from a well-formed answer.
        const QDBusPendingReply<AuthorizationResult> reply = *w;
        if (reply.isError()) {
            done({false, QStringLiteral("polkit did not answer (%1)").arg(reply.error().message())});
            return;
        }
        const AuthorizationResult r = reply.value();
        if (r.authorized)
            done({true, {}});
        else if (r.challenge)
            done({false, QStringLiteral("polkit allows it only after an administrator's authentication")});
        else
            done({false, QStringLiteral("polkit refuses it")});
    });
}

} // namespace tunneld

/*
 * Turns socket bytes into requests, results into reply lines, and a connected socket into an
 * access decision. A line from takeLine() is what parseRequest() reads, and the Request's id goes
 * back through successLine() or errorLine() to pair reply with request. readPeerCredentials()
 * supplies what AccessPolicy::allows() judges.
 */
#include "protocol.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <sys/socket.h>

namespace tunneld {

std::optional<QByteArray> LineBuffer::takeLine() {
    const int nl = m_buf.indexOf('\n');
    // An overlong line stays in the buffer, so overflowed() keeps reporting it. With a limit of
    // 10, a newline at index 10 still passes; at 11 it does not.
    if (nl < 0 || nl > m_max) return std::nullopt;
    QByteArray line = m_buf.left(nl);
    m_buf.remove(0, nl + 1);
    if (line.endsWith('\r')) line.chop(1);
    return line;
}

std::optional<Request> parseRequest(const QByteArray &line) {
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    if (!o.value(QLatin1String("method")).isString()) return std::nullopt;
    Request r;
    // A missing id is an undefined value, which QJsonObject::insert() drops: the reply then has no
    // "id" either.
    r.id = o.value(QLatin1String("id"));
    r.method = o.value(QLatin1String("method")).toString();
    // Missing or non-object params become an empty object.
    r.params = o.value(QLatin1String("params")).toObject();
    return r;
}

namespace {
QByteArray line(const QJsonObject &o) {
    // JSON escapes newlines inside strings, so the one added here is the only one.
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}
} // namespace

QByteArray successLine(const QJsonValue &id, const QJsonObject &result) {
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("ok"), true);
    o.insert(QStringLiteral("result"), result);
    return line(o);
}

QByteArray errorLine(const QJsonValue &id, const QString &code, const QString &message,
                     const QVariant &details) {
    QJsonObject e;
    e.insert(QStringLiteral("code"), code);
    e.insert(QStringLiteral("message"), message);
    e.insert(QStringLiteral("details"), details.isValid() ? QJsonValue::fromVariant(details) : QJsonValue());
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("ok"), false);
    o.insert(QStringLiteral("error"), e);
    return line(o);
}

QByteArray eventLine(const QString &status, bool blocking, qint64 pausedMs) {
    QJsonObject o;
    o.insert(QStringLiteral("event"), QStringLiteral("status"));
    o.insert(QStringLiteral("status"), status);
    o.insert(QStringLiteral("blocking"), blocking);
    o.insert(QStringLiteral("pausedMs"), pausedMs);
    return line(o);
}

bool AccessPolicy::allows(const PeerCredentials &peer) const {
    // The primary gid is checked on its own because the supplementary list need not contain it.
    if (peer.uid == 0 || allowedUids.contains(peer.uid) || allowedGids.contains(peer.gid)) return true;
    for (gid_t g : peer.groups)
        if (allowedGids.contains(g)) return true;
    return false;
}

std::optional<PeerCredentials> readPeerCredentials(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
    PeerCredentials p;
    p.uid = cred.uid;
    p.gid = cred.gid;
    p.pid = cred.pid;
    // The groups the peer held when it connected, not what /etc/group says now.
    gid_t groups[256];
    socklen_t glen = sizeof groups;
    // The kernel sets glen to the bytes filled: 12 means three 4-byte groups. If the call fails,
    // as with over 256 groups, the list stays empty and uid and primary gid alone decide.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &glen) == 0)
        for (socklen_t i = 0; i < glen / sizeof(gid_t); ++i)
            p.groups.append(groups[i]);
    return p;
}

} // namespace tunneld

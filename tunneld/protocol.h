#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>
#include <sys/types.h>

// The helper's socket protocol: one JSON object per line, UTF-8, "\n" ended.
//
//   request   {"id": 7, "method": "status", "params": {…}}
//   success   {"id": 7, "ok": true, "result": {…}}
//   failure   {"id": 7, "ok": false, "error": {"code": "…", "message": "…", "details": …}}
//   event     {"event": "status", "status": "connected"}   (only after "subscribe")
//
// Methods: initialize, setupTunnel, connect {"config"}, disconnect, status,
// getTunnelStats, query, subscribe, probeDirect {"url", "address"} (answered
// when the probe ends: direct_probe.h). docs/tunneld.md has the full table.

namespace tunneld {

inline constexpr int kProtocolVersion = 1;
// A request line may carry a whole configuration (at most 16 KiB, a little
// more once JSON-escaped); anything longer is refused and the connection closed.
inline constexpr int kMaxRequestLine = 64 * 1024;

// Replies (and events) a client has not read yet, beyond which it is dropped.
inline constexpr qint64 kMaxUnsentBytes = 256 * 1024;
// Per peer (uid): subscriptions, and connections that are not subscriptions.
// Past either bound the peer's oldest one is closed, so a new request of that
// peer (a disconnect) always gets through.
inline constexpr int kMaxSubscribersPerPeer = 4;
inline constexpr int kMaxConnectionsPerPeer = 16;

// Collects bytes and hands out complete lines; remembers an overflow.
class LineBuffer {
public:
    explicit LineBuffer(int maxLine = kMaxRequestLine) : m_max(maxLine) {}
    void append(const QByteArray &data) { m_buf += data; }
    // The next complete line without its "\n"; none when no line is complete
    // (or the next one is too long).
    std::optional<QByteArray> takeLine();
    // The next line is longer than the limit: its newline came too late or
    // has not come yet. Counted over the bytes of every chunk it came in.
    bool overflowed() const {
        const qsizetype nl = m_buf.indexOf('\n');
        return nl < 0 ? m_buf.size() > m_max : nl > m_max;
    }
    qsizetype size() const { return m_buf.size(); }

private:
    QByteArray m_buf;
    int m_max;
};

struct Request {
    QJsonValue id;
    QString method;
    QJsonObject params;
};
// Parses a request line; none for anything that is not a JSON object with a
// text "method".
std::optional<Request> parseRequest(const QByteArray &line);

QByteArray successLine(const QJsonValue &id, const QJsonObject &result);
QByteArray errorLine(const QJsonValue &id, const QString &code, const QString &message,
                     const QVariant &details = {});
QByteArray eventLine(const QString &status, bool blocking, qint64 pausedMs = 0);

// Who may talk to the helper: root always, plus the configured users and
// groups. `groups` are the peer's supplementary groups (SO_PEERGROUPS).
struct PeerCredentials {
    uid_t uid = 0;
    gid_t gid = 0;
    pid_t pid = 0;
    QList<gid_t> groups;
};
struct AccessPolicy {
    QList<uid_t> allowedUids;
    QList<gid_t> allowedGids;
    bool allows(const PeerCredentials &peer) const;
};
// The kernel's view of the process at the other end of a connected Unix
// socket; none when it cannot be read (the connection is then refused).
std::optional<PeerCredentials> readPeerCredentials(int fd);

} // namespace tunneld

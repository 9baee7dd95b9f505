#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// "probeDirect": one HTTP GET that the helper sends itself on the direct path
// (its socket carries the fwmark 51820, so it skips the tunnel's routing table
// and passes the block), while every other packet of the machine stays
// blocked. The client's watchdog asks it when its tunnel carries nothing, to
// tell a broken tunnel from a broken network without lifting the block.
//
// A caller gets far less than a connection: only GET, only to the address it
// names (no DNS: a block forbids it), a fixed request with no header of its
// own, at most kMaxProbeMs, and only the status code back (the answer's first
// line, at most kMaxAnswerBytes read). Loopback, link-local, multicast and
// unspecified addresses are refused, and at most kMaxProbesInFlight run at
// once. https is verified against the system's certificates and the URL's
// host name.
namespace tunneld {

inline constexpr int kMaxProbeMs = 5000;
inline constexpr int kMinProbeMs = 500;
inline constexpr int kDefaultProbeMs = 4000;
inline constexpr int kMaxProbeUrl = 512;
inline constexpr int kMaxAnswerBytes = 8192;
inline constexpr int kMaxProbesInFlight = 2;
inline constexpr quint32 kDirectMark = 51820;

struct DirectProbeRequest {
    bool tls = false;
    QString address; // where the GET goes (canonical text)
    quint16 port = 0;
    QString host;      // the Host header (and the TLS peer name)
    QByteArray target; // path and query, already percent-encoded
    int timeoutMs = kDefaultProbeMs;
};

// Params {"url": "http(s)://host[:port]/path[?query]", "address": "192.0.2.9",
// "timeoutMs": n}; "address" may be left out when the URL's host is an
// address. The reason when they are refused.
struct ParsedProbe {
    std::optional<DirectProbeRequest> request;
    QString error;
};
ParsedProbe parseDirectProbe(const QJsonObject &params);

// The status of an answer's first line ("HTTP/1.1 204 No Content"); none
// while the line is incomplete, -1 when it is not HTTP.
std::optional<int> parseStatusLine(const QByteArray &received);

// The GET's bytes for a request.
QByteArray probeRequestText(const DirectProbeRequest &r);

// Runs the probes; one answer line per request, through `reply`.
class DirectProber : public QObject {
public:
    using Reply = std::function<void(QByteArray line)>;
    explicit DirectProber(QObject *parent = nullptr) : QObject(parent) {}
    // Answers at once when the params are refused or too many probes run.
    void start(const QJsonValue &id, const QJsonObject &params, Reply reply);
    int inFlight() const { return m_inFlight; }

private:
    int m_inFlight = 0;
};

} // namespace tunneld

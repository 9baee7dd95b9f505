/*
 * Sends HTTP requests through one shared network manager, turns each outcome into a response or an
 * AppException, and converts JSON values to and from text. send() starts the request, lets a timer
 * or the size limit abort it, waits for the reply to end and copies out what it needs before the
 * reply is deleted. The manager is made on first use and dropped by forgetKeptConnections(), after
 * which the next request builds a new one. That shared pointer has no lock, so these calls belong
 * on one thread.
 */
#include "core/http.h"

#include "core/errors.h"
#include "platform/platform.h"

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <memory>
#include <utility>

QByteArray HttpResponse::header(const QByteArray &name) const {
    // With repeated headers the first one wins; a missing header and an empty one both give an
    // empty array.
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return {};
}

namespace {
QNetworkAccessManager *g_manager = nullptr;

// Deletes a manager once the last of its replies is gone (its requests in
// flight end normally). Deleting an idle manager ends its worker thread at
// once; the thread is only slow to end while requests still run on it.
void retireWhenIdle(QNetworkAccessManager *old) {
    const QList<QNetworkReply *> replies = old->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
    if (replies.isEmpty()) {
        old->deleteLater();
        return;
    }
    // One count shared by the handlers of all replies: with three alive it goes 3, 2, 1, 0 and the
    // last handler deletes the manager. A finished reply counts until it is destroyed, so a reply
    // that is never deleted would keep the old manager alive.
    auto left = std::make_shared<int>(int(replies.size()));
    for (QNetworkReply *reply : replies)
        QObject::connect(reply, &QObject::destroyed, old, [old, left] {
            if (--*left == 0) old->deleteLater();
        });
}
} // namespace

QNetworkAccessManager &Http::nam() {
    if (!g_manager) {
        g_manager = new QNetworkAccessManager(QCoreApplication::instance());
        // Redirects are followed except from https to http, so an encrypted request is not
        // continued in clear.
        g_manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    return *g_manager;
}

void Http::forgetKeptConnections() {
    // Not clearConnectionCache(): it stops the manager's worker thread and
    // waits for it on this thread, and the requests running on it stall
    // until their time-out. New requests get a fresh manager (fresh
    // connections); the old one finishes what it has and goes.
    QNetworkAccessManager *old = std::exchange(g_manager, nullptr);
    if (old) retireWhenIdle(old);
}

QUrl Http::apiUrl(const QString &path) {
    // Plain joining: the slash between base and path has to come from one of the two.
    return QUrl(Platform::settings().apiBaseUrl + path);
}

namespace {
QString transportError(QNetworkReply::NetworkError code, const QString &detail, const QUrl &url) {
    const QString host = url.host();
    switch (code) {
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("SocketException: Failed host lookup: '%1' (%2)").arg(host, detail);
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("SocketException: Connection refused (address: %1, port: %2)")
            .arg(host)
            .arg(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("SocketException: Connection closed by remote host (%1)").arg(host);
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("HandshakeException: %1").arg(detail);
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return QStringLiteral("SocketException: Network is unreachable (%1)").arg(detail);
    default:
        break;
    }
    // A code not listed above may still say "unreachable" in its text; it then gets the same
    // message as the network failures.
    if (detail.contains(QLatin1String("unreachable"), Qt::CaseInsensitive))
        return QStringLiteral("SocketException: Network is unreachable (%1)").arg(detail);
    return QStringLiteral("SocketException: %1").arg(detail);
}
} // namespace

QCoro::Task<HttpResponse> Http::send(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body,
                                     std::optional<std::chrono::milliseconds> timeout) {
    QNetworkRequest req(url);
    for (const auto &h : headers)
        req.setRawHeader(h.first, h.second);
    QNetworkReply *reply = nam().sendCustomRequest(req, method, body);

    bool timedOut = false;
    bool tooLarge = false;
    QTimer timer;
    timer.setSingleShot(true);
    if (timeout) {
        QObject::connect(&timer, &QTimer::timeout, reply, [&timedOut, reply] {
            // Set before abort(), which can emit `finished` before it returns; the flag is what
            // tells a time-out from other failures further down.
            timedOut = true;
            reply->abort();
        });
        timer.start(*timeout);
    }
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [&tooLarge, reply](qint64 received, qint64) {
                         // Checks the bytes received so far, so an oversized body is cut off even
                         // when the server announced no length. The flag prevents a second abort.
                         if (received > kMaxBodyBytes && !tooLarge) {
                             tooLarge = true;
                             reply->abort();
                         }
                     });

    // -1 means no limit from QCoro; the timer above is the only one set here, and its abort() also
    // ends this wait.
    co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
    timer.stop();

    // Read everything before the reply goes away.
    HttpResponse res;
    // The address as requested; after a redirect it is not the one that answered.
    res.url = url;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    const QString errorString = reply->errorString();
    if (!tooLarge && !timedOut) res.body = reply->readAll();
    for (const auto &pair : reply->rawHeaderPairs())
        res.headers.append(pair);
    reply->deleteLater();

    // Both flags are checked before the status: an aborted reply may already carry a 200 from its
    // headers and would otherwise pass as a success with an empty body.
    if (timedOut)
        throw AppException(QStringLiteral("TimeoutException: timeout after %1 ms (%2 %3)")
                               .arg(timeout->count())
                               .arg(QString::fromLatin1(method), url.toString(QUrl::RemoveQuery)));
    if (tooLarge)
        throw AppException(QStringLiteral("HttpException: response body too large (%1)").arg(url.host()));
    // Qt reports a 404 or 500 as a reply error too. Any answer with a status is returned as a
    // response, and only a reply without one becomes a transport error.
    if (status.isValid()) {
        res.status = status.toInt();
        co_return res;
    }
    if (error != QNetworkReply::NoError) throw AppException(transportError(error, errorString, url));
    throw AppException(QStringLiteral("HttpException: no status in response (%1)").arg(url.host()));
}

namespace json {
std::optional<QJsonValue> tryParse(const QByteArray &text) {
    QJsonParseError err{};
    // QJsonDocument only takes objects and arrays; wrap to accept any value.
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    QJsonDocument doc = QJsonDocument::fromJson("[" + trimmed + "]", &err);
    // The size check turns away text such as `1,2`, which is not JSON by itself but becomes a
    // valid two-element array once wrapped.
    if (err.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().at(0);
}

std::optional<QString> asText(const QJsonValue &v) {
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Whole numbers below 9.0e15, where a double still holds every integer exactly, print
        // without a fraction or exponent: 1e6 gives "1000000". Others get 17 digits, enough to
        // restore the same double, so 0.1 gives "0.10000000000000001".
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Array:
    case QJsonValue::Object:
        return QString::fromUtf8(compact(v));
    default:
        // Null and undefined have no text, which keeps them apart from an empty string.
        return std::nullopt;
    }
}

// Writes the members in the order given, which a QJsonObject would lose because it sorts its keys.
// A repeated key is written again, not merged.
QByteArray ordered(const Members &members) {
    QByteArray out = "{";
    bool first = true;
    for (const auto &[key, value] : members) {
        if (!first) out += ',';
        first = false;
        out += compact(QJsonValue(key));
        out += ':';
        out += compact(value);
    }
    out += '}';
    return out;
}

QByteArray compact(const QJsonValue &v) {
    if (v.isObject()) return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    if (v.isArray()) return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    // QJsonDocument needs an array or object at its root, so a scalar is wrapped and the two
    // brackets are cut off again: true becomes `[true]`, then `true`.
    QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}
} // namespace json

#pragma once

#include "core/http.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <optional>

// The plumbing the three Quelta services share: their four header sets, one
// authenticated request, and the decoding of lists and objects with the
// error texts callers log.
namespace QueltaHttp {

enum class HeaderSet {
    A, // Authorization, Content-Type, Accept-Language
    B, // Authorization, Content-Type
    C, // Authorization
    D, // Content-Type, Authorization, Accept-Language, X-Device-Id, X-App-Platform
};

// `languageTag` is the saved locale's tag (read once per call), none = "en".
HttpHeaders headers(HeaderSet set, const QString &token, const std::optional<QString> &languageTag);

// Sends through the session wrapper; raises "Sin sesión" when it gives no
// response and "<label> HTTP <status>: <body>" outside 2xx. Bounded by `limit`.
QCoro::Task<HttpResponse> send(QByteArray method, QString path, HeaderSet set, QByteArray body,
                               std::chrono::milliseconds limit, QString label);

// A bare array or an object with a "results" array. With "next" present, the
// caller follows it (see `nextUrl`). Anything else raises
// "Respuesta inválida <label>"; invalid JSON raises the decoder's error.
QJsonArray decodeList(const QByteArray &body, const QString &label, std::optional<QString> *next = nullptr);
QJsonObject decodeObject(const QByteArray &body, const QString &label);

// Follows every "next" of a paged list (bounded to a sane number of pages)
// and gives all elements in order.
QCoro::Task<QJsonArray> fetchAllPages(QString path, HeaderSet set, std::chrono::milliseconds limit,
                                      QString label);

} // namespace QueltaHttp

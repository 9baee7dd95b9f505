#pragma once

#include "core/errors.h"
#include "core/http.h"
#include "support/await.h"

#include <QString>

// The error text of a request that must fail; an answer reads as
// "<answered STATUS>" so the comparison shows what came instead.
inline QString failureOf(QCoro::Task<HttpResponse> task) {
    try {
        const HttpResponse r = test::await(std::move(task));
        return QStringLiteral("<answered %1>").arg(r.status);
    } catch (const AppException &e) {
        return e.message();
    }
}

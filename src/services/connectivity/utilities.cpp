/*
 * Tells whether the internet can be reached and opens addresses through the desktop. The
 * connection check asks the back end first and turns to the public probe addresses only when that
 * fails, so a true result does not prove that the back end is up.
 */
#include "connectivity/utilities.h"

#include "core/durations.h"
#include "core/errors.h"
#include "core/http.h"
#include "platform/desktop_services.h"
#include "platform/platform.h"

namespace {
bool answered(const HttpResponse &r) {
    // Any answer short of a server error proves that the route works: 401 and 404 count as
    // reached, 503 does not.
    return r.status >= 200 && r.status <= 499;
}
} // namespace

namespace Probes {

QCoro::Task<bool> _checkUrlReachable(QString address) {
    try {
        HttpHeaders h;
        // Asks caches on the way not to answer from a stored copy, which would make a dead route
        // look alive.
        h.add("Cache-Control", "no-cache");
        h.add("Pragma", "no-cache");
        const HttpResponse r = co_await Http::get(QUrl(address), h, Durations::get().probeRequest);
        co_return answered(r);
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> _checkGenericInternet() {
    const auto &s = Platform::settings();
    const QStringList targets{s.connectivityCheckUrl, s.captivePortalUrl};
    for (const QString &target : targets) {
        // The try sits inside the loop so that a failure at the first address still lets the
        // second be asked. They run one after the other, so the time limits can add up.
        try {
            const HttpHeaders none;
            const HttpResponse r = co_await Http::get(QUrl(target), none, Durations::get().probeRequest);
            if (answered(r)) co_return true;
        } catch (...) {
            // next target
        }
    }
    co_return false;
}

} // namespace Probes

// g++ 12 miscompiles a co_await inside an if condition (the awaiting frame
// is resumed through a dangling handle): results go to named locals first.
QCoro::Task<bool> hasInternetConnection() {
    try {
        const QString ping = Platform::settings().apiBaseUrl + QStringLiteral("/api/ping/");
        const bool backEnd = co_await Probes::_checkUrlReachable(ping);
        if (backEnd) co_return true;
        const bool generic = co_await Probes::_checkGenericInternet();
        co_return generic;
    } catch (...) {
        co_return true; // the probe fails open
    }
}

// An empty list counts as no network, and one usable entry is enough for false.
bool isNoUsableNetwork(const QList<NetworkKind> &kinds) {
    for (NetworkKind k : kinds)
        if (k != NetworkKind::none) return false;
    return true;
}

QCoro::Task<void> openUrl(QString address) {
    if (address.isEmpty()) co_return;
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool allowed =
        url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                          scheme == QLatin1String("mailto"));
    // The desktop is asked only after the scheme has passed. Text without a scheme is refused here
    // too.
    if (!allowed || !Platform::desktop().openUrl(url))
        throw AppException(QStringLiteral("No se pudo abrir la URL: ") + address);
}

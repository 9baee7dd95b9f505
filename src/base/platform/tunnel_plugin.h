#pragma once

#include "core/errors.h"
#include "core/observable.h"

#include <chrono>

#include <QCoroTask>
#include <QString>
#include <QVariant>

// The WireGuard tunnel plug-in: the only component that actually changes the
// machine's tunnel. Only VeldraVpnService talks to it. Every operation may
// fail with PluginException (code, message, details); the service applies the
// time-outs.
//
// Status texts are the five names "connecting", "connected", "disconnecting",
// "disconnected", "unknown"; anything else is read as unknown by the service.
// A failure whose text says this user may not use the tunnel helper (not in
// its group): every plan's screen shows "vpn_errors.tunnel_helper_forbidden",
// which says how to get access, instead of its generic connect error.
inline bool isTunnelHelperForbidden(const QString &failureText) {
    return failureText.contains(QLatin1String("may not use the tunnel helper"), Qt::CaseInsensitive);
}

class TunnelPlugin {
public:
    virtual ~TunnelPlugin() = default;

    virtual QCoro::Task<void> initialize() = 0;
    // Named calls: "setupTunnel" {"win32ServiceName": …} and
    // "getTunnelStats" {"tunnelName": …} (answers a map with the counters).
    // Where the plug-in keeps a kill switch also: "pauseBlock" {"ms": n}
    // (lets traffic out directly for n ms to reach a sign-in page; the
    // privileged side ends it by itself), "resumeBlock" and
    // "checkProtection" (the privileged side's measurements: a map).
    virtual QCoro::Task<QVariant> invoke(QString method, QVariantMap args) = 0;
    // Returns once the plug-in has accepted the configuration, not when the
    // tunnel is up.
    virtual QCoro::Task<void> connect(QString config) = 0;
    virtual QCoro::Task<void> disconnect() = 0;
    // Ends a connect that did not come up in time. Where the plug-in keeps a
    // full tunnel's kill switch, the block stays (blocking() turns true) as
    // after a drop: giving up on a connect must not send the user's traffic
    // out in clear. Anything else goes as with disconnect().
    virtual QCoro::Task<void> abandonConnect() { return disconnect(); }
    virtual QCoro::Task<QString> status() = 0;
    // Status texts pushed by the plug-in as the tunnel changes.
    virtual Broadcast<QString> &statusEvents() = 0;
    // True when a connect while a tunnel is up replaces that tunnel in place
    // (make-before-break, under the running tunnel's kill switch). Callers
    // must then not take the old tunnel down first: that would send traffic
    // in clear until the new one is up.
    virtual bool replacesInPlace() const { return false; }
    // An HTTP GET of `url` sent by the plug-in's privileged side on the direct
    // path, past the tunnel and its kill switch, while everything else stays
    // blocked; the answer's status code. It tells a dead tunnel from a dead
    // network without lifting the block. Fails (PluginException) when nothing
    // answers within `limit`, and with "unknown_method" where the platform
    // cannot probe that way.
    virtual QCoro::Task<int> probeDirect(QString url, std::chrono::milliseconds limit) {
        Q_UNUSED(limit);
        throw PluginException(QStringLiteral("unknown_method"),
                              QStringLiteral("no direct probe on this platform (%1)").arg(url));
        co_return 0;
    }

    // True while a full tunnel's kill switch holds with no tunnel behind it
    // (a connect that failed, a tunnel that dropped, a helper that restarted):
    // nothing but the back end gets through until a connect or an explicit
    // disconnect. The status reads "disconnected" meanwhile. The plug-in's
    // last word, from its status answers and its events; a plug-in without
    // such a block leaves it false.
    Observable<bool> &blocking() { return m_blocking; }
    // While the block is paused for a sign-in page: when the pause ends, in
    // milliseconds since the epoch; 0 when there is none.
    Observable<qint64> &pausedUntil() { return m_pausedUntil; }

protected:
    Observable<bool> m_blocking{false};
    Observable<qint64> m_pausedUntil{0};
};

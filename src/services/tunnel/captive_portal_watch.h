#pragma once

#include "core/observable.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

// A hotel's or a train's Wi-Fi that wants a sign-in page first: the tunnel
// cannot hand-shake, the full tunnel's block holds, and the sign-in page is
// blocked with everything else. This watch tells that case apart from a dead
// server or a dead network and lets the user out for a moment to sign in.
//
//   Clear ──block holds, the direct probe sees a page or a redirect──▶ Portal
//   Portal ──pause() (the helper lets traffic out for Durations::portalPause)──▶ Paused
//   Paused ──the pause's time is up, the tunnel hand-shakes, resume()──▶ Clear
//                 (the helper ends the pause itself: a crashed client cannot
//                  leave the machine unprotected)
//   any ──the block ends (connected, or the user turned protection off)──▶ Clear
//
// The probe is the helper's direct probe of the connectivity check URL
// (expected: 204), sent past the block without lifting it; it looks again
// every Durations::portalProbeInterval while the block holds.
class CaptivePortalWatch : public QObject {
    Q_OBJECT
public:
    enum class State { Clear, Portal, Paused };

    static CaptivePortalWatch &instance();

    // Follows the tunnel service from now on (once, at start-up).
    void start();
    State state() const { return m_state; }
    // While paused: when the pause ends (ms since the epoch); else 0.
    qint64 pausedUntil() const { return m_pausedUntil; }
    // Asks the helper for the pause; the error's text when it refused.
    QCoro::Task<std::optional<QString>> pause();
    // Ends the pause at once (the block holds again).
    QCoro::Task<void> resume();
    // The page a browser opens to meet the portal: plain http, which a portal
    // can answer (it cannot answer https for somebody else's name).
    static QString signInUrl();
    // What a direct probe's answer says: 204 is the open internet, a page or
    // a redirect (2xx, 3xx, 511) is a portal; anything else, or nothing, is not.
    static bool looksLikePortal(std::optional<int> status);

    void resetForTests();

signals:
    void changed();

private:
    CaptivePortalWatch() = default;
    void onBlocking(bool on);
    void onPause(qint64 until);
    QCoro::Task<void> probe();
    void setState(State s);

    bool m_started = false;
    State m_state = State::Clear;
    qint64 m_pausedUntil = 0;
    bool m_probing = false;
    QTimer m_again;
    Subscription m_blockingSub;
    Subscription m_pauseSub;
};

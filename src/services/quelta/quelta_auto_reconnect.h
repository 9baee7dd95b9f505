#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

// The dashboard's automatic reconnection of the last client, after its first
// frame and on every return to the foreground. No widgets: the dashboard owns
// one instance and calls `run`.
//
//   skipped      done, running, switched off by the user, or the user's own
//                disconnect is in force (no tunnel change)
//   no client    nothing to reconnect (done stays unset: the next resume tries)
//   already up   the tunnel is up → done
//   attempts     up to 3 connects, waiting 2, 4 and 6 s after each failure;
//                success → done; all three failed → done stays unset
class QueltaAutoReconnect {
public:
    enum class Outcome {
        skipped,
        disabled,
        userStopped,
        noClient,
        alreadyUp,
        connected,
        notOnScreen,
        exhausted,
        error
    };

    // `onScreen` tells whether the dashboard is still shown (checked before
    // every attempt); `notifBody` is the translated "tunnel broken" text.
    QCoro::Task<Outcome> run(std::function<bool()> onScreen, std::optional<QString> notifBody);

    bool running() const { return m_running; }

    // Process-wide: set by a success, the tunnel found up or the user's
    // switch; reset only by the dashboard's log-out.
    static inline bool done = false;
    static void resetDone() { done = false; }

private:
    static QCoro::Task<void> _leaveHints(std::optional<QString> notifBody);
    static QCoro::Task<Outcome> _attempts(qint64 id, bool split, std::function<bool()> onScreen);

    bool m_running = false;
};

#pragma once

#include "core/observable.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>

#include <type_traits>
#include <utility>

// The process-wide "a tunnel change is under way" flag. Every connect and
// disconnect of the tunnel service runs inside it; the splash screen waits for
// it to fall and the dashboards show a busy state while it is up.
//
// States:
//   idle      _depth 0, active false, no timers
//   running   _depth >= 1, active true, safety timer pending
//   settling  _depth 0, active still true, settle timer pending
//
//   idle     --begin()-------------------------------> running
//   running  --begin() (nested)----------------------> running (_depth + 1, safety restarted)
//   running  --end() leaving _depth >= 1-------------> running
//   running  --last end()----------------------------> settling
//   settling --begin()-------------------------------> running (settle timer cancelled)
//   settling --transitionSettle passed---------------> idle
//   running  --transitionSafety after last begin()---> idle (_depth forced to 0)
//
// The flag stays up for `transitionSettle` after the last change so screens
// ignore the network blips a tunnel change causes; the safety timer gives up
// on a change whose end() never comes.
class VpnTransition {
public:
    // True while a transition is under way; listeners hear every change.
    static Observable<bool> active;

    static void begin();
    static void end();

    // Runs `action` (a callable returning a QCoro::Task) inside a transition:
    // the flag is raised before the action starts and the transition ends
    // whether the action succeeds or fails. Gives back the action's result or
    // passes its failure on.
    template <typename F> static auto run(F action) -> std::invoke_result_t<F &> {
        using TaskType = std::invoke_result_t<F &>;
        using T = typename TaskType::value_type;
        begin();
        try {
            if constexpr (std::is_void_v<T>) {
                co_await action();
                end();
            } else {
                T result = co_await action();
                end();
                co_return result;
            }
        } catch (...) {
            end();
            throw;
        }
    }

    // Number of transitions begun and not yet ended (nested runs count each).
    static int depth() { return _depth; }

    // Back to idle at once, both timers cancelled (tests start each case here).
    static void resetForTests();

private:
    static void cancel(QPointer<QTimer> &timer);
    static QPointer<QTimer> startTimer(std::chrono::milliseconds after, void (*onFire)());
    static void onSafety();
    static void onSettle();

    static int _depth;
    static QPointer<QTimer> _settleTimer;
    static QPointer<QTimer> _safetyTimer;
};

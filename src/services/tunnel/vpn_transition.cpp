/*
 * Keeps a nesting count and one busy flag, with two single-shot timers that can lower the flag.
 * begin() and end() move the count and swap the timers, so at most one of them is pending
 * afterwards. All of this state is static and unlocked, so calls belong on the application's
 * event-loop thread.
 */
#include "tunnel/vpn_transition.h"

#include "core/durations.h"

#include <QCoreApplication>

Observable<bool> VpnTransition::active{false};
int VpnTransition::_depth = 0;
QPointer<QTimer> VpnTransition::_settleTimer;
QPointer<QTimer> VpnTransition::_safetyTimer;

void VpnTransition::cancel(QPointer<QTimer> &timer) {
    if (timer) {
        timer->stop();
        timer->deleteLater();
    }
    timer = nullptr;
}

QPointer<QTimer> VpnTransition::startTimer(std::chrono::milliseconds after, void (*onFire)()) {
    // Parented to the application so a pending timer never outlives the loop.
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, onFire] {
        // Deferred deletion lets this lambda finish before its own timer goes away.
        timer->deleteLater();
        onFire();
    });
    timer->start(after);
    return timer;
}

void VpnTransition::onSafety() {
    _safetyTimer = nullptr;
    _depth = 0;
    cancel(_settleTimer);
    active.set(false);
}

void VpnTransition::onSettle() {
    _settleTimer = nullptr;
    if (_depth == 0) active.set(false);
}

void VpnTransition::begin() {
    cancel(_settleTimer);
    ++_depth;
    cancel(_safetyTimer);
    _safetyTimer = startTimer(Durations::get().transitionSafety, &VpnTransition::onSafety);
    active.set(true);
}

void VpnTransition::end() {
    // An end() that arrives after onSafety zeroed the count leaves it at 0, not -1.
    if (_depth >= 1) --_depth;
    if (_depth >= 1) return;
    cancel(_safetyTimer);
    cancel(_settleTimer);
    _settleTimer = startTimer(Durations::get().transitionSettle, &VpnTransition::onSettle);
}

void VpnTransition::resetForTests() {
    cancel(_settleTimer);
    cancel(_safetyTimer);
    _depth = 0;
    active.set(false);
}

/*
 * Schedules one gate page at a time on the navigator that setNavigator installed. A trigger passes
 * through _push, which takes the flag; the page's leaving or its log-out frees it for the next
 * trigger.
 */
#include "account/email_gate.h"

#include <QPointer>

namespace {
GateNavigator *g_navigator = nullptr;
bool g_showing = false;
} // namespace

void EmailGate::setNavigator(GateNavigator *navigator) {
    g_navigator = navigator;
}
GateNavigator *EmailGate::navigator() {
    return g_navigator;
}
bool EmailGate::showing() {
    return g_showing;
}

void EmailGate::resetForTests() {
    g_navigator = nullptr;
    g_showing = false;
}

void EmailGate::_push(std::function<void()> open) {
    if (g_showing) return;    // a gate page is already on its way or shown
    if (!g_navigator) return; // no root yet: dropped, and a later trigger still works
    // Set before scheduling, so a second trigger before that frame is already dropped.
    g_showing = true;
    g_navigator->afterNextFrame(std::move(open));
}

void EmailGate::triggerEmailVerification() {
    _push([] {
        // Checked again, since the navigator may have been cleared before the frame.
        if (g_navigator) g_navigator->showEmailVerification(&EmailGate::_onLogout, [] { g_showing = false; });
    });
}

void EmailGate::triggerAccountBlock(AccountSuspendedType type) {
    _push([type] {
        if (g_navigator)
            g_navigator->showAccountSuspended(type, &EmailGate::_onLogout, [] { g_showing = false; });
    });
}

void EmailGate::_onLogout() {
    g_showing = false;
    if (g_navigator) g_navigator->showLogin();
}

#pragma once

#include <chrono>

// Every time constant of the client lives here, so that tests can shrink them
// instead of sleeping for real. Product code reads `Durations::get()` at the
// moment it needs a value; tests use `ScopedDurations` (often with
// `Durations::scaled`) before they start a flow.
//
// One line per constant: name and value in milliseconds. Add new ones to the
// group of their area.
#define QUELTA_DURATIONS(X)                                                                                  \
    /* HTTP connections (RFC 8305): the next address is tried 250 ms after the last one started, and one */  \
    /* attempt gives up after 3.5 s (two lost SYNs: Linux resends at 1 s and 3 s), long before a bound. */   \
    X(httpConnectStagger, 250)                                                                               \
    X(httpConnectAttempt, 3500)                                                                              \
    /* Connectivity probes: two attempts of three 4 s requests end in ~half a minute. */                     \
    X(probeRequest, 4000)                                                                                    \
    /* Session and account requests. */                                                                      \
    X(loginRequest, 10000)                                                                                   \
    X(refreshRequest, 6000)                                                                                  \
    X(logoutRequest, 10000)                                                                                  \
    X(resendVerificationRequest, 10000)                                                                      \
    X(portalTokenRequest, 6000)                                                                              \
    X(accountStatusRequest, 6000)                                                                            \
    X(logUploadRequest, 15000)                                                                               \
    X(ticketsRequest, 15000)                                                                                 \
    X(billingPortalRequest, 15000)                                                                           \
    /* Profile calls have no bound of their own upstream; 20 s keeps a dead back end from freezing a form.   \
     */                                                                                                      \
    X(profileRequest, 20000)                                                                                 \
    X(zorvikRequest, 8000)                                                                                   \
    /* Invited plan: configuration and profile calls have no bound upstream either; 20 s, like profiles. */  \
    X(invitedRequest, 20000)                                                                                 \
    X(zorvikSessionCheck, 15000)                                                                             \
    X(keychainJob, 10000)                                                                                    \
    /* Transition flag: falls 8 s after the last tunnel change so screens ignore the network blips a */      \
    /* change causes; 45 s gives up on a change that never reports its end. */                               \
    X(transitionSettle, 8000)                                                                                \
    X(transitionSafety, 45000)                                                                               \
    /* Tunnel service: every plug-in call that can hang is bounded. */                                       \
    X(pluginInit, 10000)                                                                                     \
    X(pluginSetupTunnel, 12000)                                                                              \
    X(pluginConnect, 25000)                                                                                  \
    X(pluginDisconnect, 10000)                                                                               \
    X(pluginStatus, 3000)                                                                                    \
    X(serviceQueryRun, 3000)                                                                                 \
    X(serviceQueryCache, 5000)                                                                               \
    X(waitConnectedDeadline, 15000)                                                                          \
    X(waitConnectedPoll, 250)                                                                                \
    X(waitDisconnectedDeadline, 8000)                                                                        \
    X(waitDisconnectedPoll, 200)                                                                             \
    /* Counters are read every statistics tick; a hung read must not stall the tick for good. */             \
    X(pluginStats, 3000)                                                                                     \
    X(latencyConnect, 2000)                                                                                  \
    /* Linux tunnel helper: socket connect, a request's answer (a connect brings the tunnel up first), */    \
    /* and the pause before the status subscription is tried again. */                                       \
    X(tunneldSocketConnect, 2000)                                                                            \
    X(tunneldRequest, 10000)                                                                                 \
    X(tunneldConnectRequest, 20000)                                                                          \
    X(tunneldResubscribe, 2000)                                                                              \
    /* A sign-in page behind a block: how often the direct probe looks again while the block holds, the */   \
    /* pause the user may ask for to sign in, and the bound of one portal probe. */                          \
    X(portalProbeInterval, 15000)                                                                            \
    X(portalPause, 300000)                                                                                   \
    X(portalProbe, 4000)                                                                                     \
    /* Check my protection: the bound of each measurement (the helper's, an echo over each family). */       \
    X(protectionCheckRequest, 8000)                                                                          \
    /* Splash decision: how long it waits for a tunnel change to settle. */                                  \
    X(splashSettleWait, 12000)                                                                               \
    X(splashSettlePoll, 300)                                                                                 \
    X(splashProbeRetry, 1200)                                                                                \
    /* Sign-out: how long it waits for a connect under way to stop before the tunnel goes down. */           \
    X(signOutWorkWait, 30000)                                                                                \
    X(signOutWorkPoll, 50)                                                                                   \
    /* Screens. */                                                                                           \
    /* Start-up waits for the window's first frame, or this long when the window is not drawn at all. */     \
    X(firstFrameWait, 1000)                                                                                  \
    /* How old the autostart launcher's marker may be and still mean "started with the system". */           \
    X(autostartMarkerFresh, 10000)                                                                           \
    X(sectionLoader, 650)                                                                                    \
    X(internetPoll, 15000)                                                                                   \
    X(statsTick, 2000)                                                                                       \
    X(invitedStatsPoll, 5000)                                                                                \
    X(toastDefault, 4000)                                                                                    \
    /* Veldra: back-end calls, the public-address echo and the wait before asking it after a change. */      \
    X(veldraRequest, 12000)                                                                                  \
    X(publicIpRequest, 5000)                                                                                 \
    X(publicIpSettle, 1000)                                                                                  \
    /* Start with the system: how long `reg` may take. */                                                    \
    X(autoStartRun, 10000)                                                                                   \
    X(toastShort, 2000)                                                                                      \
    X(zorvikReconnect, 5000)                                                                                 \
    /* Quelta: back-end calls (a configuration download included) are bounded so a recovery can fall */      \
    /* back to its stored text; settings calls have their own 12 s. */                                       \
    X(queltaRequest, 15000)                                                                                  \
    X(queltaSettingsRequest, 12000)                                                                          \
    /* Quelta watchdog: the check period, the grace after a connect, the cool-down before a repeated */      \
    /* recovery and the back-end ping (also the bound of each direct probe past the tunnel). */              \
    X(queltaWatchdogTick, 20000)                                                                             \
    X(queltaPostConnectGrace, 20000)                                                                         \
    X(queltaRecoveryCooldown, 45000)                                                                         \
    X(queltaPing, 6000)                                                                                      \
    /* Quelta auto-reconnect: the n-th failed attempt waits n times this step (2, 4, 6 s). */                \
    X(queltaAutoReconnectStep, 2000)                                                                         \
    /* Quelta dashboard: home refresh, clients list poll, health check, a toggle's bound, overlay spinner.   \
     */                                                                                                      \
    X(queltaHomeRefresh, 15000)                                                                              \
    X(queltaListPoll, 10000)                                                                                 \
    X(queltaHealthCheck, 15000)                                                                              \
    X(queltaToggleBound, 35000)                                                                              \
    X(queltaOverlayMinSpinner, 900)

struct Durations {
    using ms = std::chrono::milliseconds;

#define QUELTA_DURATION_MEMBER(name, value) ms name{value};
    QUELTA_DURATIONS(QUELTA_DURATION_MEMBER)
#undef QUELTA_DURATION_MEMBER

    static const Durations &get();
    static void set(const Durations &d);
    // Every value divided by `factor` (at least 1 ms): runs a flow with its
    // real proportions, only faster.
    static Durations scaled(int factor);
};

// Restores the previous durations when it goes out of scope.
class ScopedDurations {
public:
    explicit ScopedDurations(const Durations &d);
    ~ScopedDurations();
    ScopedDurations(const ScopedDurations &) = delete;
    ScopedDurations &operator=(const ScopedDurations &) = delete;

private:
    Durations m_previous;
};

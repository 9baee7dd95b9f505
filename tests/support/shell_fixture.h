/*
 * Wires fake platform services, a scripted HTTP server and the real window together so that a test
 * can drive the client from its first screen. Construction points the platform's URLs at the
 * server, installs the fakes and clears static state that would outlive a case. A test then
 * scripts further answers, optionally calls signIn(), and calls startApp(); the lookup helpers
 * read whatever screen is on top of the stack.
 */
#pragma once

#include "account/auth_service.h"
#include "account/email_gate.h"
#include "account/splash_page.h"
#include "app/my_app.h"
#include "core/async.h"
#include "core/durations.h"
#include "i18n/locale_controller.h"
#include "support/app_log_service.h"
#include "support/await.h"
#include "support/fake_tunnel_plugin.h"
#include "support/fakes.h"
#include "support/stub_server.h"
#include "widgets/app_lifecycle.h"
#include "widgets/busy_button.h"
#include "widgets/screen_stack.h"

#include <QApplication>
#include <QTest>

#include <memory>

// One signed-out client against a scripted back end on loopback, with every
// time constant shrunk. `startApp()` builds the real root (window, screen
// stack, gate navigator) whose home splash screen starts deciding at once.
struct ShellFixture {
    // Destroyed in reverse order, so the server and platform outlive the window.
    TestPlatform platform;
    StubServer server;
    // Only the variable's presence counts: QUELTA_REAL_TIME=0 also gives factor 1.
    ScopedDurations durations{Durations::scaled(scaleFactor())};
    // Tests against a real back end keep real time (QUELTA_REAL_TIME=1).
    static int scaleFactor() { return qEnvironmentVariableIsSet("QUELTA_REAL_TIME") ? 1 : 10; }
    std::unique_ptr<AppWindow> window;

    ShellFixture() {
        platform.settings->apiBaseUrl = server.baseUrl();
        platform.settings->webSiteUrl = server.baseUrl();
        // Neither this path nor /hotspot has a route here, so both answer 404 until a test scripts
        // them.
        platform.settings->connectivityCheckUrl = server.baseUrl() + QStringLiteral("/generate_204");
        platform.settings->captivePortalUrl = server.baseUrl() + QStringLiteral("/hotspot");
        platform.install();
        platform.installTunnel(std::make_shared<FakeTunnelPlugin>());
        // Defaults only: a later on() for the same method and path is matched first.
        server.on("GET", QStringLiteral("/api/ping/"), StubServer::Reply{204, {}});
        server.on("GET", QStringLiteral("/api/account-status/"),
                  StubServer::Reply{200, R"({"active": true})"});
        EmailGate::resetForTests();
        AppLogService::resetForTests();
        AppLogService::currentService.reset();
        AuthService::disconnectTunnel = nullptr;
        AppLifecycle::instance().setForeground(true);
    }
    // The window goes first, and the short wait lets deferred deletions run while the server and
    // platform still exist.
    ~ShellFixture() {
        window.reset();
        QTest::qWait(5); // deleteLater of removed screens
        EmailGate::resetForTests();
        AuthService::disconnectTunnel = nullptr;
    }

    // Call before startApp(), because the splash screen starts deciding at once. A null plan
    // leaves the stored plan untouched, while an empty non-null one is written.
    void signIn(const QString &plan = QStringLiteral("veldra"),
                const QStringList &services = {QStringLiteral("Veldra")}) {
        platform.secrets->values.insert(AuthService::kAuthToken, QStringLiteral("access-1"));
        platform.secrets->values.insert(AuthService::kRefreshToken, QStringLiteral("refresh-1"));
        if (!plan.isNull()) platform.prefs->setString(AuthService::kUserPlan, plan);
        platform.prefs->setStringList(AuthService::kUserServices, services);
    }

    void startApp() {
        window = std::make_unique<AppWindow>();
        window->setRoot(new MyApp(localeController()));
        window->show();
    }

    ScreenStack *stack() const { return ScreenStack::root(); }
    QWidget *top() const { return stack() ? stack()->top() : nullptr; }
    // Tests the top widget itself first, since findChild() searches only descendants. Covered
    // screens are not searched.
    template <typename T> T *find() const {
        QWidget *t = top();
        if (!t) return nullptr;
        if (auto *w = qobject_cast<T *>(t)) return w;
        return t->findChild<T *>();
    }
    // The splash screen at the bottom of the stack, when there is one.
    SplashPage *splash() const { return find<SplashPage>(); }

    // A missing splash counts as unsettled, so this returns false after `ms` if none turns up on
    // top.
    bool waitSplashSettled(int ms = 5000) const {
        return QTest::qWaitFor([this] { return splash() && splash()->state() != SplashState::checking; }, ms);
    }

    // Tag "net" with message "up" becomes "[net] up".
    QStringList logMessages() const {
        QStringList out;
        for (const auto &e : AppLogService::getBuffer())
            out.append(QStringLiteral("[%1] %2").arg(e.tag, e.message));
        return out;
    }
};

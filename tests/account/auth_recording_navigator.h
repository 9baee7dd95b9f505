/*
 * Stands in for the application root in tests of the e-mail gate. Pages are not built but noted in
 * one list, in call order, and the callbacks passed along are kept for the test to run. A test
 * that defers frames must call drawFrame() itself, or the queued work does not run.
 */
#pragma once

#include "account/email_gate.h"

#include <QList>
#include <QStringList>

#include <functional>

// The application root as the e-mail gate sees it, recording what it was
// asked to show. Frames are drawn at once unless `deferFrames` is set.
class RecordingNavigator : public GateNavigator {
public:
    void afterNextFrame(std::function<void()> fn) override {
        if (deferFrames)
            pendingFrames.append(std::move(fn));
        else
            fn();
    }
    void showEmailVerification(std::function<void()> onLogout, std::function<void()> onLeft) override {
        shown.append(QStringLiteral("email"));
        lastOnLogout = std::move(onLogout);
        lastOnLeft = std::move(onLeft);
    }
    void showAccountSuspended(AccountSuspendedType type, std::function<void()> onLogout,
                              std::function<void()> onLeft) override {
        shown.append(QStringLiteral("blocked:") + typeName(type));
        lastOnLogout = std::move(onLogout);
        lastOnLeft = std::move(onLeft);
    }
    void showLogin() override { shown.append(QStringLiteral("login")); }
    void showLoginWithNotice(const QString &noticeKey) override {
        shown.append(QStringLiteral("login:") + noticeKey);
    }

    void drawFrame() {
        // The queue is emptied before anything runs, so work queued by a callback waits for the
        // next drawFrame().
        const auto frames = std::exchange(pendingFrames, {});
        for (const auto &fn : frames)
            fn();
    }

    static QString typeName(AccountSuspendedType t) {
        switch (t) {
        case AccountSuspendedType::suspended:
            return QStringLiteral("suspended");
        case AccountSuspendedType::paymentPending:
            return QStringLiteral("paymentPending");
        case AccountSuspendedType::canceled:
            return QStringLiteral("canceled");
        case AccountSuspendedType::trialExpired:
            return QStringLiteral("trialExpired");
        }
        return {};
    }

    bool deferFrames = false;
    QList<std::function<void()>> pendingFrames;
    // One entry per page, such as "email", "login" or "blocked:suspended".
    QStringList shown;
    // Belongs to the latest gate page and is empty before the first one; calling it then throws.
    std::function<void()> lastOnLogout;
    std::function<void()> lastOnLeft;
};

/*
 * Stands in for the platform's services, so that a test can set what they answer and read what
 * they were asked through plain public members. TestPlatform owns one of each and hands the same
 * shared objects to the registry. A test may change a fake at any time, but after replacing a
 * member's pointer it has to call install() again. No tunnel is registered until installTunnel()
 * is called.
 */
#pragma once

#include "core/errors.h"
#include "core/preferences_store.h"
#include "core/secret_store.h"
#include "platform/connectivity_watcher.h"
#include "platform/desktop_services.h"
#include "platform/notifier.h"
#include "platform/platform.h"
#include "platform/process_runner.h"
#include "platform/system_info.h"
#include "platform/tunnel_plugin.h"

#include <QList>
#include <QUrl>

#include <functional>
#include <memory>

// Fakes of the platform registry. Each records what was asked of it and
// answers what the test scripted.

class FakeSystemInfo : public SystemInfo {
public:
    QString platformWord() const override { return platform; }
    QString osVersion() const override { return os; }
    QString appVersion() const override { return version; }
    QString buildNumber() const override { return build; }
    // Built from exeDir, so the two cannot disagree: "/opt/quelta" gives "/opt/quelta/quelta".
    QString executablePath() const override { return exeDir + QStringLiteral("/quelta"); }
    QString executableDir() const override { return exeDir; }

    QString platform = QStringLiteral("linux");
    QString os = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    QString version = QStringLiteral("1.0.0");
    QString build = QStringLiteral("1");
    QString exeDir = QStringLiteral("/opt/quelta");
};

class FakeDesktop : public DesktopServices {
public:
    bool openUrl(const QUrl &url) override {
        // Recorded even when the answer is false, so a test can check a refused attempt.
        opened.append(url);
        return openSucceeds;
    }
    void setClipboardText(const QString &text) override { clipboard = text; }

    QList<QUrl> opened;
    QString clipboard;
    bool openSucceeds = true;
};

class FakeNotifier : public Notifier {
public:
    struct Shown {
        QString id, title, body;
    };
    QCoro::Task<bool> init() override { co_return available; }
    QCoro::Task<void> show(QString id, QString title, QString body) override {
        // Thrown before recording, so `shown` holds only notifications that succeeded.
        if (fail) throw AppException(QStringLiteral("notifier failed"));
        shown.append({id, title, body});
        co_return;
    }
    QList<Shown> shown;
    bool available = true;
    bool fail = false;
};

// Answers each run with `handler` (default: not startable) and records calls.
class FakeProcessRunner : public ProcessRunner {
public:
    struct Call {
        QString program;
        QStringList args;
    };
    // The time limit has no name because it is ignored: the handler answers at once.
    QCoro::Task<ProcessResult> run(QString program, QStringList args,
                                   std::optional<std::chrono::milliseconds>) override {
        // Recorded first, so the handler already finds its own call last in `calls`.
        calls.append({program, args});
        if (handler) co_return handler(program, args);
        co_return ProcessResult{};
    }
    QList<Call> calls;
    std::function<ProcessResult(const QString &, const QStringList &)> handler;
};

// The whole registry with fakes; the test reaches each fake through the
// members. Construct one per test case (it resets the registry).
struct TestPlatform {
    TestPlatform();
    ~TestPlatform();

    std::shared_ptr<AppSettings> settings;
    std::shared_ptr<MemoryPreferencesStore> prefs;
    std::shared_ptr<MemorySecretStore> secrets;
    std::shared_ptr<FakeProcessRunner> processes;
    std::shared_ptr<FakeNotifier> notifier;
    std::shared_ptr<ManualConnectivityWatcher> connectivity;
    std::shared_ptr<FakeSystemInfo> system;
    std::shared_ptr<FakeDesktop> desktop;

    // Re-installs the registry (after changing `settings`, say).
    void install();
    // Registers the tunnel part alone and remembers it for the destructor, which ends pending
    // steps only if the plug-in itself is a FakeTunnelPlugin, not a wrapper around one.
    void installTunnel(std::shared_ptr<TunnelPlugin> plugin);

private:
    // Weak, so that this struct does not prolong the plug-in's life; if it is already gone, the
    // destructor has nothing to wake.
    std::weak_ptr<TunnelPlugin> m_tunnel;
};

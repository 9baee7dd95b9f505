#pragma once

#include "core/errors.h"
#include "platform/tunnel_plugin.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// A scripted stand-in for the WireGuard tunnel plug-in, shared by every test
// that drives the tunnel service. Create it with std::make_shared and install
// it with TestPlatform::installTunnel.
//
// Operations are named "initialize", "connect", "disconnect", "status" and,
// for named calls, by the call's name ("setupTunnel", "getTunnelStats").
// Each call takes the next scripted step of its operation; when none is left
// the operation's default step applies (by default: answer at once, OK).
//
// The fake also plays a tiny tunnel: `statusText` is what status() answers
// unless a step says otherwise; a successful connect or disconnect moves it to
// `statusAfterConnect` / `statusAfterDisconnect` (after `statusChangeDelay`)
// and pushes that text on statusEvents().
class FakeTunnelPlugin : public TunnelPlugin, public std::enable_shared_from_this<FakeTunnelPlugin> {
public:
    struct Step {
        std::chrono::milliseconds delay{0};
        std::optional<PluginException> error; // thrown after the delay
        QVariant reply;                       // status(): its text; named calls: the answer
        bool hang = false;                    // never answers

        static Step ok(QVariant reply = {});
        static Step fail(QString code, std::optional<QString> message = std::nullopt, QVariant details = {});
        static Step never();
        // The same step, answered `d` later.
        Step after(std::chrono::milliseconds d) const;
    };

    struct Call {
        QString op;
        QVariant arg; // connect: the configuration text; named calls: the argument map
    };

    // Appends a step for the next call of `op` that has no step yet.
    void script(const QString &op, Step step);
    // The step of every call of `op` once its scripted steps are used up.
    void setDefault(const QString &op, Step step);
    // Steps of `op` not used yet.
    int pendingSteps(const QString &op) const;

    // Changes the tunnel's status; with `push`, also tells statusEvents().
    void setStatus(const QString &text, bool push = true);
    // Pushes a status event without changing `statusText`.
    void pushStatus(const QString &text);

    QList<Call> calls;
    int count(const QString &op) const;
    QStringList ops() const; // operation names in call order
    // Runs at the start of every call, before its step (to look at the
    // caller's state at that moment).
    std::function<void(const Call &)> onCall;

    QString statusText = QStringLiteral("disconnected");
    std::optional<QString> statusAfterConnect = QStringLiteral("connected");
    std::optional<QString> statusAfterDisconnect = QStringLiteral("disconnected");
    std::chrono::milliseconds statusChangeDelay{0};
    // The answer of "getTunnelStats" when no step gives one.
    QVariantMap stats{{QStringLiteral("rxBytes"), 0}, {QStringLiteral("txBytes"), 0}};

    // Answers every call still waiting on its step (a delay or `never`) with
    // the error "fake_ended", on the event loop's next turn. A test ends
    // with this, so that no flow is left waiting when the program quits: a
    // waiting flow holds its frames, this fake and what it awaits for good.
    void endPendingSteps();

    QCoro::Task<void> initialize() override;
    QCoro::Task<QVariant> invoke(QString method, QVariantMap args) override;
    QCoro::Task<void> connect(QString config) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> abandonConnect() override;
    QCoro::Task<QString> status() override;
    Broadcast<QString> &statusEvents() override { return m_events; }
    bool replacesInPlace() const override { return replaces; }
    // "probeDirect": the call's argument is the URL; the step's reply is the
    // status code, else `directStatus` (none: the probe fails, nothing answered).
    QCoro::Task<int> probeDirect(QString url, std::chrono::milliseconds limit) override;
    std::optional<int> directStatus;
    // Plays a plug-in whose connect replaces a running tunnel in place.
    bool replaces = false;
    // Plays the Linux helper's full tunnel: a connect that fails leaves the
    // kill switch holding ("disconnected", blocking() true, with the event);
    // a successful connect or disconnect ends it.
    bool fullTunnel = false;
    // A full tunnel whose next connect fails as the helper fails it when
    // wireguard-go does not start: the kill switch then holds with no tunnel.
    void failNextConnectUnderBlock();
    // Sets blocking() as the plug-in would report it.
    void setBlocking(bool on) { m_blocking.set(on); }
    // Sets pausedUntil() as the plug-in would report a pause of the block.
    void setPausedUntil(qint64 msSinceEpoch) { m_pausedUntil.set(msSinceEpoch); }

private:
    // Records the call and plays its step; the answer is the step's reply.
    QCoro::Task<QVariant> perform(QString op, QVariant arg);
    Step nextStep(const QString &op);
    void changeStatusLater(std::optional<QString> text);

    // Steps wait while it lives; replacing it wakes them all.
    std::unique_ptr<QObject> m_pendingSteps = std::make_unique<QObject>();
    QHash<QString, QList<Step>> m_scripts;
    QHash<QString, Step> m_defaults;
    Broadcast<QString> m_events{Delivery::Queued};
};

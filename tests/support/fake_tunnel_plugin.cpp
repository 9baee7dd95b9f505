/*
 * Plays a tunnel plug-in from a script. The overridden operations go through perform(), which
 * records the call, runs the onCall hook, takes a step and then waits, throws or answers. Only
 * after that does the operation apply its own effect on the status text and the block, so a
 * failing step normally leaves both alone; connect with fullTunnel is the exception. Waiting steps
 * hang on one shared object, whose replacement ends them together.
 */
#include "support/fake_tunnel_plugin.h"

#include "core/async.h"

#include <QCoreApplication>
#include <QTimer>

using namespace std::chrono_literals;

FakeTunnelPlugin::Step FakeTunnelPlugin::Step::ok(QVariant reply) {
    Step s;
    s.reply = std::move(reply);
    return s;
}

FakeTunnelPlugin::Step FakeTunnelPlugin::Step::fail(QString code, std::optional<QString> message,
                                                    QVariant details) {
    Step s;
    s.error = PluginException(std::move(code), std::move(message), std::move(details));
    return s;
}

FakeTunnelPlugin::Step FakeTunnelPlugin::Step::never() {
    Step s;
    s.hang = true;
    return s;
}

// Works on a copy, so one step can serve as a template. The delay is replaced, not added:
// after(50ms) on a step of 20 ms waits 50 ms.
FakeTunnelPlugin::Step FakeTunnelPlugin::Step::after(std::chrono::milliseconds d) const {
    Step s = *this;
    s.delay = d;
    return s;
}

void FakeTunnelPlugin::script(const QString &op, Step step) {
    m_scripts[op].append(std::move(step));
}

// Needs fullTunnel because connect() raises the block only then, and the flag stays on afterwards.
// The failure queues behind connect steps already scripted.
void FakeTunnelPlugin::failNextConnectUnderBlock() {
    fullTunnel = true;
    script(QStringLiteral("connect"),
           Step::fail(QStringLiteral("connect_failed"), QStringLiteral("wireguard-go did not start")));
}

void FakeTunnelPlugin::setDefault(const QString &op, Step step) {
    m_defaults.insert(op, std::move(step));
}

int FakeTunnelPlugin::pendingSteps(const QString &op) const {
    return static_cast<int>(m_scripts.value(op).size());
}

void FakeTunnelPlugin::setStatus(const QString &text, bool push) {
    statusText = text;
    if (push) m_events.publish(text);
}

void FakeTunnelPlugin::pushStatus(const QString &text) {
    m_events.publish(text);
}

int FakeTunnelPlugin::count(const QString &op) const {
    int n = 0;
    for (const Call &c : calls)
        n += c.op == op ? 1 : 0;
    return n;
}

QStringList FakeTunnelPlugin::ops() const {
    QStringList names;
    for (const Call &c : calls)
        names << c.op;
    return names;
}

// Scripted steps come first, in order, then the default. With neither, an empty Step answers at
// once with an invalid QVariant, which callers read as "nothing scripted".
FakeTunnelPlugin::Step FakeTunnelPlugin::nextStep(const QString &op) {
    auto it = m_scripts.find(op);
    if (it != m_scripts.end() && !it->isEmpty()) return it->takeFirst();
    return m_defaults.value(op, Step{});
}

QCoro::Task<QVariant> FakeTunnelPlugin::perform(QString op, QVariant arg) {
    // Keeps the fake alive while a delayed answer is pending, even when the
    // test has already moved on (a time-out abandons the wait only).
    auto self = weak_from_this().lock();
    // Recorded before the step is chosen, so count() includes calls that fail or hang, and onCall
    // can still script the step for this very call.
    calls.append({op, arg});
    if (onCall) onCall(calls.last());
    const Step step = nextStep(op);
    if (step.hang || step.delay > 0ms) {
        // Woken before its time (the owner of the pending steps went): the
        // test is ending.
        const bool inTime = co_await sleepWhileAlive(m_pendingSteps.get(), step.hang ? 24h : step.delay);
        if (step.hang || !inTime)
            throw PluginException(QStringLiteral("fake_ended"), QStringLiteral("the test ended"));
    }
    if (step.error) throw PluginException(*step.error);
    co_return step.reply;
}

void FakeTunnelPlugin::endPendingSteps() {
    // Steps begun from now on wait on the new object and are not affected.
    m_pendingSteps = std::make_unique<QObject>(); // the old one wakes every waiting step
}

// No text means no change and no event. Without a delay the status has changed before the calling
// operation returns.
void FakeTunnelPlugin::changeStatusLater(std::optional<QString> text) {
    if (!text) return;
    if (statusChangeDelay <= 0ms) {
        setStatus(*text);
        return;
    }
    // A weak pointer, so a pending timer does not keep the fake alive beyond its test.
    std::weak_ptr<FakeTunnelPlugin> weak = weak_from_this();
    QTimer::singleShot(statusChangeDelay, QCoreApplication::instance(), [weak, t = *text] {
        if (auto self = weak.lock()) self->setStatus(t);
    });
}

QCoro::Task<void> FakeTunnelPlugin::initialize() {
    co_await perform(QStringLiteral("initialize"), {});
}

QCoro::Task<QVariant> FakeTunnelPlugin::invoke(QString method, QVariantMap args) {
    // perform() holds the fake only until it returns; this frame needs it afterwards too, to read
    // `stats`.
    auto self = weak_from_this().lock();
    QVariant reply = co_await perform(method, args);
    if (!reply.isValid() && method == QStringLiteral("getTunnelStats")) reply = stats;
    co_return reply;
}

// The limit is ignored; a step's delay decides the timing. A reply of 204 gives 204, no reply with
// directStatus 200 gives 200, and neither gives "probe_failed".
QCoro::Task<int> FakeTunnelPlugin::probeDirect(QString url, std::chrono::milliseconds limit) {
    Q_UNUSED(limit);
    auto self = weak_from_this().lock();
    const QVariant reply = co_await perform(QStringLiteral("probeDirect"), url);
    if (reply.isValid()) co_return reply.toInt();
    if (!directStatus)
        throw PluginException(QStringLiteral("probe_failed"),
                              QStringLiteral("timeout (fake: nothing answers)"));
    co_return *directStatus;
}

QCoro::Task<void> FakeTunnelPlugin::connect(QString config) {
    auto self = weak_from_this().lock();
    try {
        co_await perform(QStringLiteral("connect"), config);
    } catch (const PluginException &e) {
        // "fake_ended" only marks the end of the test, so it must not look like a failed connect
        // and raise the block.
        if (fullTunnel && e.code() != QLatin1String("fake_ended")) {
            // The helper's interface is gone, its block stays.
            m_blocking.set(true);
            // The block is already up when the event goes out. No event is sent if the status was
            // "disconnected" before.
            if (statusText != QLatin1String("disconnected")) setStatus(QStringLiteral("disconnected"));
        }
        throw;
    }
    // Without fullTunnel, a block the test set through setBlocking stays.
    if (fullTunnel) m_blocking.set(false);
    changeStatusLater(statusAfterConnect);
}

QCoro::Task<void> FakeTunnelPlugin::disconnect() {
    auto self = weak_from_this().lock();
    // A failing step throws here, leaving the block and the status as they were.
    co_await perform(QStringLiteral("disconnect"), {});
    m_blocking.set(false);
    changeStatusLater(statusAfterDisconnect);
}

QCoro::Task<void> FakeTunnelPlugin::abandonConnect() {
    auto self = weak_from_this().lock();
    co_await perform(QStringLiteral("abandonConnect"), {});
    // The helper keeps a full tunnel's block, as after a drop.
    m_blocking.set(fullTunnel);
    // Shares disconnect's status text, but with fullTunnel the block now holds instead of being
    // lifted.
    changeStatusLater(statusAfterDisconnect);
}

// statusText is read after the step, so a delayed answer reports the status at its end, not at the
// call.
QCoro::Task<QString> FakeTunnelPlugin::status() {
    auto self = weak_from_this().lock();
    const QVariant reply = co_await perform(QStringLiteral("status"), {});
    co_return reply.isValid() ? reply.toString() : statusText;
}

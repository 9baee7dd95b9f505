#pragma once

#include "core/errors.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QCoroTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// Small coroutine helpers shared by the whole client.

namespace async_detail {
// Fires `done` exactly once; awaiting a signal that fires twice crashes QCoro
// 0.8, so the guard is part of the contract.
class OnceSignal : public QObject {
    Q_OBJECT
public:
    void fire() {
        if (m_fired) return;
        m_fired = true;
        emit done();
    }
    bool fired() const { return m_fired; }
signals:
    void done();

private:
    bool m_fired = false;
};

template <typename T> struct RaceState {
    std::optional<T> value;
    std::exception_ptr error;
    bool timedOut = false;
    OnceSignal signal;
};
template <> struct RaceState<void> {
    bool value = false;
    std::exception_ptr error;
    bool timedOut = false;
    OnceSignal signal;
};

template <typename T> QCoro::Task<void> feed(QCoro::Task<T> task, std::shared_ptr<RaceState<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            if (!state->signal.fired()) state->value = true;
        } else {
            T v = co_await std::move(task);
            if (!state->signal.fired()) state->value = std::move(v);
        }
    } catch (...) {
        if (!state->signal.fired()) state->error = std::current_exception();
    }
    state->signal.fire();
}
} // namespace async_detail

// Waits for `task` at most `limit`. On time-out it throws AppException with
// `timeoutMessage` (which must contain "timeout": screens recognise time-outs
// by that word). The task itself is not cancelled: it runs on and its result
// is dropped, as a time-out only abandons the wait.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit, QString timeoutMessage) {
    auto state = std::make_shared<async_detail::RaceState<T>>();
    async_detail::feed<T>(std::move(task), state);
    if (!state->signal.fired()) {
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &state->signal, [s = state.get()] {
            s->timedOut = true;
            s->signal.fire();
        });
        timer.start(limit);
        co_await qCoro(&state->signal, &async_detail::OnceSignal::done);
    }
    if (state->timedOut) throw AppException(timeoutMessage);
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*state->value);
}

// Sleeps on the event loop (never blocks it).
QCoro::Task<void> sleepFor(std::chrono::milliseconds d);

// Sleeps like `sleepFor`, but wakes as soon as `owner` is destroyed (on the
// event loop's next turn, as every awaited signal), and tells whether the
// owner is still there. A screen's flow that pauses this way ends with its
// screen (the code after the pause must check first): a plain pause
// outlives it, and one still pending when the program quits is never freed.
QCoro::Task<bool> sleepWhileAlive(const QObject *owner, std::chrono::milliseconds d);

// Starts a fire-and-forget flow. QCoro 0.8 drops exceptions of discarded
// tasks silently, so this catches and reports them through `onError` (by
// default to the console).
void launch(QCoro::Task<void> task, std::function<void(const QString &)> onError = {});

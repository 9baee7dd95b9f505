/*
 * Pauses and background flows built on the Qt event loop, so waiting never blocks the thread.
 */
#include "core/async.h"

#include <QDebug>

QCoro::Task<void> sleepFor(std::chrono::milliseconds d) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(d);
    co_await timer;
}

QCoro::Task<bool> sleepWhileAlive(const QObject *owner, std::chrono::milliseconds d) {
    QPointer<const QObject> alive(owner);
    if (!alive) co_return false;
    // Both the timer and the owner's destruction may fire; OnceSignal lets only the first through.
    async_detail::OnceSignal woken;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &woken, &async_detail::OnceSignal::fire);
    QObject::connect(owner, &QObject::destroyed, &woken, &async_detail::OnceSignal::fire);
    timer.start(d);
    co_await qCoro(&woken, &async_detail::OnceSignal::done);
    // The tracking pointer is null if destruction ended the wait.
    co_return !alive.isNull();
}

namespace {
QCoro::Task<void> guarded(QCoro::Task<void> task, std::function<void(const QString &)> onError) {
    try {
        co_await std::move(task);
    } catch (...) {
        const QString text = errorText(std::current_exception());
        if (onError)
            onError(text);
        else
            qWarning().noquote() << "unhandled error in background flow:" << text;
    }
}
} // namespace

void launch(QCoro::Task<void> task, std::function<void(const QString &)> onError) {
    // The flow runs at once up to its first suspension, and dropping the returned task does not
    // cancel it.
    guarded(std::move(task), std::move(onError));
}

/*
 * Lets a coroutine wait without blocking its thread, and lets plain code start one without
 * awaiting it, with any exception turned into text for the handler or a log warning.
 */
#include "core/async.h"

#include <QDebug>

QCoro::Task<void> sleepFor(std::chrono::milliseconds d) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(d);
    co_await timer;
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
    // The returned task is dropped: QCoro starts a coroutine at once and keeps its frame until it
    // ends.
    guarded(std::move(task), std::move(onError));
}

#pragma once

#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>

#include <exception>
#include <optional>

// Runs a task to its end on a local event loop (tests only; product code never
// nests event loops). Unlike QCoro::waitFor in 0.8 it does not hang when the
// task throws: the exception is rethrown here. Fails the test when the task
// has not finished within `limitMs`.
namespace test {

template <typename T> T await(QCoro::Task<T> task, int limitMs = 30000) {
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                value = true;
            } else {
                value = co_await std::move(task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto t = runner();
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    if (!done) qFatal("test::await: task did not finish within %d ms", limitMs);
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}

// Spins the event loop for `ms` (lets queued deliveries and short timers run).
inline void spin(int ms) {
    QTest::qWait(ms);
}

} // namespace test

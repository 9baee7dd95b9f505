#pragma once

#include "core/async.h"

#include <QCoroTask>

#include <exception>
#include <memory>

// One running operation that several callers wait for together: a QCoro task
// can be awaited only once, so the first caller starts it here and every
// caller (the first included) waits on its end.
class SharedOperation {
public:
    static std::shared_ptr<SharedOperation> start(QCoro::Task<void> task) {
        auto op = std::shared_ptr<SharedOperation>(new SharedOperation());
        drive(std::move(task), op);
        return op;
    }

    // Ends with the operation: returns when it succeeded, rethrows its failure.
    static QCoro::Task<void> wait(std::shared_ptr<SharedOperation> op) {
        if (!op->m_done.fired()) co_await qCoro(&op->m_done, &async_detail::OnceSignal::done);
        if (op->m_error) std::rethrow_exception(op->m_error);
    }

private:
    SharedOperation() = default;

    static QCoro::Task<void> drive(QCoro::Task<void> task, std::shared_ptr<SharedOperation> op) {
        try {
            co_await std::move(task);
        } catch (...) {
            op->m_error = std::current_exception();
        }
        op->m_done.fire();
    }

    std::exception_ptr m_error;
    async_detail::OnceSignal m_done;
};

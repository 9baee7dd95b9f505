#pragma once

#include "core/async.h"
#include "widgets/modal.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

// A white rounded dialog with a brand-coloured spinner (28 px) and a bold
// message beside it.
class LoadingDialog : public DialogCard {
    Q_OBJECT
public:
    explicit LoadingDialog(const QString &message, QWidget *parent = nullptr);
};

// Runs `action` while a LoadingDialog blocks the window (black layer at
// 35 %; neither a click outside nor Escape closes it). The dialog closes
// whether the action succeeds or fails; the result or the error is passed on.
// The action must not depend on `context` still existing.
template <typename T>
QCoro::Task<T> withLoadingDialog(QWidget *context, QString message, std::function<QCoro::Task<T>()> action) {
    ModalOverlay::Options o;
    o.barrierDismissible = false;
    o.userClosable = false;
    o.maxWidth = 380;
    QPointer<ModalOverlay> overlay = ModalOverlay::open(context, new LoadingDialog(message), o);
    try {
        if constexpr (std::is_void_v<T>) {
            co_await action();
            if (overlay) overlay->finish();
        } else {
            T result = co_await action();
            if (overlay) overlay->finish();
            co_return result;
        }
    } catch (...) {
        if (overlay) overlay->finish();
        throw;
    }
}

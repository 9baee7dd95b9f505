#pragma once

#include "widgets/icons.h"
#include "widgets/modal.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;

// Pieces both client dialogs share.
namespace QueltaDialogParts {
// Header row: icon in a teal tile, title, one-line subtitle, close button.
struct Header {
    QWidget *row;
    QLabel *title;
    QLabel *subtitle;
    QToolButton *close;
};
Header header(QWidget *parent, Icon icon);

// The dialog's fields, in a column that scrolls when the window is too short
// for the whole form, so the header and the buttons always stay in view.
// Where the form fits, the area is as tall as its fields.
struct Fields {
    QScrollArea *area;
    QVBoxLayout *column;
};
Fields fields(QWidget *parent, int spacing);

// The delete confirmation: title, body naming the client, "cancel" and a red
// "delete". True only for "delete"; a click outside answers no.
QCoro::Task<bool> confirmDelete(QWidget *context, QString clientName);

// The dialogs are at most 720 px wide; a click outside or Escape dismisses them.
ModalOverlay::Options overlayOptions();

// Opens `dialog` over `context`; `connectResult(finish)` wires the dialog's
// own signals to `finish(value)` (none = dismissed). Resolves when it closes.
template <typename T, typename Dialog>
QCoro::Task<std::optional<T>> run(QWidget *context, Dialog *dialog,
                                  std::function<void(Dialog *, std::function<void(std::optional<T>)>)> wire) {
    auto result = std::make_shared<std::optional<T>>();
    ModalOverlay *overlay = ModalOverlay::open(context, dialog, overlayOptions());
    QPointer<ModalOverlay> guard(overlay);
    wire(dialog, [result, guard](std::optional<T> value) {
        *result = std::move(value);
        if (guard) guard->finish(result->has_value() ? QVariant(true) : QVariant());
    });
    co_await overlay->result();
    co_return *result;
}
} // namespace QueltaDialogParts

/*
 * Filters a field's key presses so that plain Up and Down walk the window's focus chain to the
 * nearest control that accepts Tab focus.
 */
#include "utils/arrow_focus.h"

#include <QKeyEvent>
#include <QObject>
#include <QWidget>

namespace {
class ArrowFocusFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto *key = static_cast<QKeyEvent *>(event);
        // Keypad arrows carry KeypadModifier and still count; Shift+Down and the like go on to the
        // field.
        if (key->modifiers() & ~Qt::KeypadModifier) return false;
        auto *w = qobject_cast<QWidget *>(watched);
        if (!w) return false;
        if (key->key() == Qt::Key_Down) {
            focusStep(w, true);
            // Consumed even when no other control could take the focus, so the caret stays put.
            return true;
        }
        if (key->key() == Qt::Key_Up) {
            focusStep(w, false);
            return true;
        }
        return false;
    }

private:
    // QWidget::focusNextPrevChild is protected; walking the focus chain
    // ourselves gives the same order and skips controls that cannot take
    // keyboard focus.
    static void focusStep(QWidget *from, bool next) {
        QWidget *w = from;
        // The chain is a ring: Down on the last control wraps to the first, and coming back to the
        // start ends the search. The bound stops it after 512 steps.
        for (int guard = 0; guard < 512; ++guard) {
            w = next ? w->nextInFocusChain() : w->previousInFocusChain();
            if (!w || w == from) return;
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
                w->window() == from->window()) {
                w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                return;
            }
        }
    }
};
} // namespace

void ArrowFocus::install(QWidget *field) {
    // The field is the filter's parent and deletes it, so it must not be null.
    field->installEventFilter(new ArrowFocusFilter(field));
}

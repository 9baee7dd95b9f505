/*
 * Turns a plain press of Return or Enter into a click on the focused button, through an event
 * filter that consumes the key only when it has clicked.
 */
#include "utils/keyboard_activation.h"

#include <QAbstractButton>
#include <QKeyEvent>

namespace {
class EnterPresses : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto *key = static_cast<QKeyEvent *>(event);
        // Auto-repeat is ignored so that holding the key clicks once. The keypad's Enter carries
        // KeypadModifier, so that one modifier is allowed.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->isAutoRepeat() ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto *button = qobject_cast<QAbstractButton *>(watched);
        if (!button || !button->hasFocus() || !button->isEnabled() || !button->isVisible()) return false;
        // The click may run code that deletes the button, so it is not touched afterwards.
        button->click();
        return true;
    }
};
} // namespace

namespace KeyboardActivation {
QObject *makeFilter(QObject *parent) {
    return new EnterPresses(parent);
}
} // namespace KeyboardActivation

/*
 * Keeps widget texts in the current language by pairing each widget with a small event filter.
 * Every binder wraps its setter in a lambda and hands it to `onLanguageChange`, which runs it once
 * and then leaves a watcher on the widget to run it again.
 */
#include "utils/i18n_bind.h"

#include "i18n/i18n.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>

namespace {
class LanguageWatcher : public QObject {
public:
    LanguageWatcher(QWidget *w, std::function<void()> fn) : QObject(w), m_fn(std::move(fn)) {
        // The watcher is also a child of `w`, so it dies with the widget and the raw widget
        // pointers held by the binders' lambdas do not outlive it.
        w->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::LanguageChange) m_fn();
        // The event is only observed; returning true would keep it from the widget's own handling.
        return false;
    }

private:
    std::function<void()> m_fn;
};
} // namespace

namespace I18nBind {
void onLanguageChange(QWidget *w, std::function<void()> fn) {
    // Must run before the move below, which leaves `fn` empty.
    fn();
    new LanguageWatcher(w, std::move(fn));
}
void text(QLabel *label, const QString &key) {
    onLanguageChange(label, [label, key] { label->setText(tr_(key)); });
}
void text(QAbstractButton *button, const QString &key) {
    onLanguageChange(button, [button, key] { button->setText(tr_(key)); });
}
void placeholder(QLineEdit *edit, const QString &key) {
    onLanguageChange(edit, [edit, key] { edit->setPlaceholderText(tr_(key)); });
}
void toolTip(QWidget *w, const QString &key) {
    onLanguageChange(w, [w, key] { w->setToolTip(tr_(key)); });
}
void accessibleName(QWidget *w, const QString &key) {
    onLanguageChange(w, [w, key] { w->setAccessibleName(tr_(key)); });
}
void accessibleDescription(QWidget *w, const QString &key) {
    onLanguageChange(w, [w, key] { w->setAccessibleDescription(tr_(key)); });
}
void toolTipAndName(QWidget *w, const QString &key) {
    onLanguageChange(w, [w, key] {
        w->setToolTip(tr_(key));
        w->setAccessibleName(tr_(key));
    });
}
} // namespace I18nBind

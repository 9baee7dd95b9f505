#include "utils/accessible_names.h"

#include "utils/keyboard_activation.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>

namespace {
// Marks a name that came from the tooltip, so that the next tooltip replaces
// it while a name given on purpose is left alone.
constexpr const char *kFromToolTip = "quelta_nameFromToolTip";

constexpr const char *kActsAsButton = "quelta_actsAsButton";

// Role button and the press action; the press is the key the widget itself
// answers (Space), so a reader's press and the keyboard go the same way.
class RowButtonAccessible : public QAccessibleWidget {
public:
    explicit RowButtonAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::Button) {}
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &action) override {
        if (action != pressAction() || !widget()->isEnabled()) return;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(widget(), &press);
    }
};

QAccessibleInterface *rowButtonFactory(const QString &, QObject *object) {
    if (object && object->isWidgetType() && object->property(kActsAsButton).toBool())
        return new RowButtonAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

class ToolTipNames : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::ToolTipChange) return false;
        auto *button = qobject_cast<QAbstractButton *>(watched);
        if (!button || !button->text().isEmpty()) return false;
        if (!button->accessibleName().isEmpty() && !button->property(kFromToolTip).toBool()) return false;
        button->setAccessibleName(button->toolTip());
        button->setProperty(kFromToolTip, true);
        return false;
    }
};
} // namespace

namespace AccessibleNames {
void install(QApplication &app) {
    static QPointer<ToolTipNames> filter;
    if (filter) return;
    filter = new ToolTipNames(&app);
    app.installEventFilter(filter);
    app.installEventFilter(KeyboardActivation::makeFilter(&app));
    static bool factoryInstalled = false;
    if (!factoryInstalled) QAccessible::installFactory(rowButtonFactory);
    factoryInstalled = true;
}

void actsAsButton(QWidget *w) {
    w->setProperty(kActsAsButton, true);
}
} // namespace AccessibleNames

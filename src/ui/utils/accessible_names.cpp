#include "utils/accessible_names.h"

#include "utils/keyboard_activation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QPointer>

namespace {
// Marks a name that came from the tooltip, so that the next tooltip replaces
// it while a name given on purpose is left alone.
constexpr const char *kFromToolTip = "quelta_nameFromToolTip";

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
}
} // namespace AccessibleNames

/*
 * Presents an overlay to assistive technology as a dialog named after its content. install()
 * registers a factory with Qt, which consults it when an object's accessible interface is needed;
 * the factory answers for ModalOverlay and returns null for anything else, leaving that to Qt.
 */
#include "widgets/modal_accessible.h"

#include "widgets/modal.h"

#include <QAccessibleWidget>
#include <QLabel>

namespace {
class ModalOverlayAccessible : public QAccessibleWidget {
public:
    explicit ModalOverlayAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::Dialog) {}

    QString text(QAccessible::Text t) const override {
        // A name set on the overlay itself takes precedence over one found in the content.
        if (t != QAccessible::Name || !widget()->accessibleName().isEmpty())
            return QAccessibleWidget::text(t);
        auto *overlay = static_cast<ModalOverlay *>(widget());
        if (!overlay->content()) return {};
        if (!overlay->content()->accessibleName().isEmpty()) return overlay->content()->accessibleName();
        // Labels are found in the order they were made: the title first.
        for (QLabel *label : overlay->content()->findChildren<QLabel *>()) {
            const QString title = label->text().trimmed();
            // Rich text is passed over, so that no markup is read out as the name.
            if (!title.isEmpty() && label->textFormat() != Qt::RichText && !Qt::mightBeRichText(title))
                return title;
        }
        return {};
    }
};

QAccessibleInterface *factory(const QString &className, QObject *object) {
    if (className == QLatin1String("ModalOverlay") && object && object->isWidgetType())
        return new ModalOverlayAccessible(static_cast<QWidget *>(object));
    return nullptr;
}
} // namespace

namespace ModalAccessible {
void install() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(factory);
}
} // namespace ModalAccessible

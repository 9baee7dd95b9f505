#include "widgets/toast.h"

#include "core/durations.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QTimer>

namespace {
// The label's padding: written into its style sheet and counted when sizing it.
constexpr int kPadX = 16;
constexpr int kPadY = 10;

class ToastLabel : public QLabel {
public:
    ToastLabel(QWidget *window, const QString &text) : QLabel(text, window) {
        setObjectName(QStringLiteral("quelta_toast"));
        setWordWrap(true);
        setAlignment(Qt::AlignCenter);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setStyleSheet(QStringLiteral("QLabel#quelta_toast { background: rgba(32,33,36,0.92); color: white; "
                                     "border-radius: 10px; padding: %1px %2px; }")
                          .arg(kPadY)
                          .arg(kPadX));
        window->installEventFilter(this);
        place();
    }
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::Resize) place();
        return false;
    }
    void place() {
        QWidget *window = parentWidget();
        const int maxW = std::min(480, std::max(160, window->width() - 48));
        // A word-wrapping label picks a narrow width on its own: give it the
        // width of its text on one line (plus the padding), wrapping only
        // what does not fit in the window.
        // (QLabel's own height-for-width does not count the padding.)
        const int natural = fontMetrics().horizontalAdvance(text()) + 2 * kPadX + 2;
        const int w = std::min(maxW, natural);
        const QRect textRect = fontMetrics().boundingRect(QRect(0, 0, w - 2 * kPadX - 2, 10000),
                                                          Qt::TextWordWrap | Qt::AlignCenter, text());
        setFixedSize(w, textRect.height() + 2 * kPadY + 2);
        const int above = 24 + 8 * stackIndex();
        move((window->width() - width()) / 2, window->height() - height() - above);
        raise();
    }
    int stackIndex() const { return 0; }
};
} // namespace

namespace Toast {
void show(QWidget *context, const QString &text, std::optional<std::chrono::milliseconds> duration) {
    if (!context) return;
    QWidget *window = context->window();
    // A newer toast replaces an older one (they would overlap otherwise).
    for (auto *old :
         window->findChildren<QLabel *>(QStringLiteral("quelta_toast"), Qt::FindDirectChildrenOnly))
        old->deleteLater();
    auto *label = new ToastLabel(window, text);
    label->show();
    QTimer::singleShot(duration.value_or(Durations::get().toastDefault), label,
                       [label] { label->deleteLater(); });
}

QStringList visibleTexts(QWidget *context) {
    QStringList out;
    if (!context) return out;
    for (auto *l : context->window()->findChildren<QLabel *>(QStringLiteral("quelta_toast"),
                                                             Qt::FindDirectChildrenOnly))
        out.append(l->text());
    return out;
}
} // namespace Toast

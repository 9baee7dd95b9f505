/*
 * Shows an error message in a rounded red box with a close button and, if a retry callback is
 * given, a retry button. The constructor builds the row and connects the buttons to the caller's
 * callbacks, the first show moves the keyboard focus, and the box itself is painted by hand
 * beneath the child widgets. The banner never hides or deletes itself: that is left to the
 * callbacks.
 */
#include "widgets/app_error_banner.h"

#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace {
// The retry button's focus background repeats this colour in decimal as 198,40,40, so change both
// together.
const QColor kBannerRed(0xC6, 0x28, 0x28);
}

AppErrorBanner::AppErrorBanner(QString message, AppAlertSeverity, std::function<void()> onRetry,
                               std::function<void()> onDismiss, QWidget *parent)
    : QWidget(parent), m_text(new QLabel(message, this)), m_close(new QToolButton(this)) {
    setObjectName(QStringLiteral("AppErrorBanner"));
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(12, 8, 8, 8);
    h->setSpacing(10);
    h->addWidget(Icons::label(Icon::errorCircle, kBannerRed, 20, this), 0, Qt::AlignVCenter);
    m_text->setWordWrap(true);
    m_text->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(kBannerRed)));
    h->addWidget(m_text, 1);
    // Without a retry callback no button is made, `retryButton()` returns null and the close
    // button gets the first focus.
    if (onRetry) {
        m_retry = new QPushButton(this);
        m_retry->setCursor(Qt::PointingHandCursor);
        m_retry->setStyleSheet(
            QStringLiteral(
                "QPushButton { color: %1; background: transparent; border: 2px solid transparent; "
                "border-radius: 6px; "
                "padding: 2px 8px; font-weight: bold; } QPushButton:focus { border-color: %1; background: "
                "rgba(198,40,40,0.10); }")
                .arg(Theme::css(kBannerRed)));
        I18nBind::text(m_retry, QStringLiteral("common.retry"));
        connect(m_retry, &QPushButton::clicked, this, [onRetry] { onRetry(); });
        h->addWidget(m_retry);
    }
    m_close->setIcon(Icons::icon(Icon::close, kBannerRed, 18));
    // A QToolButton takes focus by Tab only unless told otherwise; this adds focus by click.
    m_close->setFocusPolicy(Qt::StrongFocus);
    I18nBind::toolTipAndName(m_close, QStringLiteral("a11y.close"));
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setStyleSheet(
        QStringLiteral("QToolButton { border: 2px solid transparent; border-radius: 14px; "
                       "padding: 3px; background: transparent; } QToolButton:focus { border-color: "
                       "%1; background: rgba(255,255,255,0.7); }")
            .arg(Theme::css(kBannerRed)));
    I18nBind::toolTip(m_close, QStringLiteral("common.dismiss"));
    connect(m_close, &QToolButton::clicked, this, [onDismiss] {
        // An empty callback is allowed, and the click then does nothing.
        if (onDismiss) onDismiss();
    });
    h->addWidget(m_close, 0, Qt::AlignVCenter);
}

void AppErrorBanner::setMessage(const QString &message) {
    m_text->setText(message);
}
QString AppErrorBanner::message() const {
    return m_text->text();
}

void AppErrorBanner::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    // Focus is taken only on the first show, so showing the banner again does not pull the user
    // away from another field.
    if (m_focusedOnce) return;
    m_focusedOnce = true;
    QWidget *target = m_retry ? static_cast<QWidget *>(m_retry) : m_close;
    target->setFocus(Qt::OtherFocusReason);
}

void AppErrorBanner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xFF, 0xCD, 0xD2), 1));
    p.setBrush(QColor(0xFF, 0xEB, 0xEE));
    // The half-pixel inset keeps the 1 px outline from being cut off at the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

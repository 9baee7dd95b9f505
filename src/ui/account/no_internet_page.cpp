/*
 * Builds a vertically centred column whose texts are bound to translation keys, and runs the
 * caller's callback on a click of the retry button; it does not probe the connection itself.
 */
#include "account/no_internet_page.h"

#include "utils/button_style.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/icons.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

NoInternetPage::NoInternetPage(QString title, QString message, std::function<void()> onRetry, QWidget *parent)
    : QWidget(parent), m_retry(new QPushButton(this)) {
    setObjectName(QStringLiteral("NoInternetPage"));
    auto *v = new QVBoxLayout(this);
    v->setSpacing(14);
    // This stretch and the one after the button share the spare height, which centres the column.
    v->addStretch();
    v->addWidget(Icons::label(Icon::wifiOff, QColor(0xE5, 0x39, 0x35), 96, this), 0, Qt::AlignHCenter);
    auto *t = new QLabel(this);
    t->setAlignment(Qt::AlignCenter);
    Theme::setPointSize(t, 20, true);
    I18nBind::text(t, title);
    v->addWidget(t);
    auto *m = new QLabel(this);
    m->setAlignment(Qt::AlignCenter);
    m->setWordWrap(true);
    m->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    I18nBind::text(m, message);
    v->addWidget(m);
    v->addSpacing(10);
    withFilledFocusRing(ButtonStyle::filled(Theme::brand)).apply(m_retry);
    m_retry->setFixedSize(180, 45);
    m_retry->setCursor(Qt::PointingHandCursor);
    I18nBind::text(m_retry, QStringLiteral("common.retry"));
    // The lambda keeps its own copy of the callback, since the constructor's argument is gone by
    // the time of a click; an empty callback leaves the button without effect.
    connect(m_retry, &QPushButton::clicked, this, [onRetry] {
        if (onRetry) onRetry();
    });
    v->addWidget(m_retry, 0, Qt::AlignHCenter);
    v->addStretch();
}

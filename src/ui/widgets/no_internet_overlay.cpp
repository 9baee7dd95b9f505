/*
 * Covers a parent widget with a dark layer and a card offering retry and disconnect. The
 * constructor builds the widgets once; after that setParams() replaces the whole state and brings
 * label, visibility and busy marks in line with it. The click handlers look up their callbacks in
 * m_params at the moment of the click, so new params need no new connections. An event filter on
 * the parent keeps the overlay at the parent's size.
 */
#include "widgets/no_internet_overlay.h"

#include "utils/button_style.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/busy_button.h"
#include "widgets/icons.h"
#include "widgets/modal.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

// The parent must not be null, as it is used at once. The two buttons are made without a parent
// and are handed to the card further down.
NoInternetOverlay::NoInternetOverlay(QWidget *parent)
    : QWidget(parent), m_retry(new BusyButton), m_disconnect(new BusyButton) {
    parent->installEventFilter(this);
    setGeometry(parent->rect());

    auto *card = new DialogCard(this, 18);
    card->setMaximumWidth(420);
    auto *v = new QVBoxLayout(card);
    v->setContentsMargins(24, 24, 24, 20);
    v->setSpacing(10);

    auto *iconBox = new QLabel(card);
    iconBox->setFixedSize(56, 56);
    iconBox->setAlignment(Qt::AlignCenter);
    iconBox->setPixmap(Icons::pixmap(Icon::wifiOff, Theme::danger, 30));
    iconBox->setStyleSheet(QStringLiteral("background: rgba(180,35,24,0.10); border-radius: 14px;"));
    v->addWidget(iconBox, 0, Qt::AlignHCenter);

    auto *title = new QLabel(card);
    title->setAlignment(Qt::AlignCenter);
    Theme::setPointSize(title, 14, true);
    I18nBind::text(title, QStringLiteral("common.without_internet"));
    v->addWidget(title);

    auto *text = new QLabel(card);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet(QStringLiteral("color: #4b5563;"));
    I18nBind::text(text, QStringLiteral("common.text_without_internet"));
    v->addWidget(text);

    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    m_disconnect->setParent(card);
    withOutlineFocusRing(ButtonStyle::outlined(Theme::danger, 1.2)).apply(m_disconnect);
    m_disconnect->setMinimumHeight(40);
    m_disconnect->setSpinnerColour(Theme::danger);
    m_disconnect->bindLabel(QStringLiteral("common.disconnect_vpn"));
    connect(m_disconnect, &QPushButton::clicked, this, [this] {
        // A click during a running disconnect is dropped, so the action is not started twice;
        // retry does the same with its own flag.
        if (m_params.onDisconnectVpn && !m_params.disconnecting) m_params.onDisconnectVpn();
    });
    m_retry->setParent(card);
    auto retryStyle = withFilledFocusRing(ButtonStyle::filled(Theme::brand));
    retryStyle.minHeight = 40;
    retryStyle.apply(m_retry);
    m_retry->bindLabel(QStringLiteral("common.retry"));
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (m_params.onRetry && !m_params.retrying) m_params.onRetry();
    });
    row->addWidget(m_disconnect, 1);
    row->addWidget(m_retry, 1);
    v->addSpacing(6);
    v->addLayout(row);

    auto *outer = new QVBoxLayout(this);
    outer->addStretch();
    auto *h = new QHBoxLayout;
    h->addStretch();
    h->addWidget(card, 1);
    h->addStretch();
    outer->addLayout(h);
    outer->addStretch();
    card->setMinimumWidth(300);
    // The default params hide the overlay, and the disconnect button too, since they hold no
    // callback for it.
    setParams({});
}

void NoInternetOverlay::setParams(Params params) {
    // Compared before the move overwrites the old key. The constructor has already bound the
    // default key, so its own call causes no second binding.
    const bool relabel = params.disconnectLabelKey != m_params.disconnectLabelKey;
    m_params = std::move(params);
    if (relabel) m_disconnect->bindLabel(m_params.disconnectLabelKey);
    m_disconnect->setVisible(static_cast<bool>(m_params.onDisconnectVpn));
    m_disconnect->setBusy(m_params.disconnecting);
    m_retry->setBusy(m_params.retrying);
    setVisible(m_params.visible);
    // Raised on each visible update, so that siblings added to the parent later do not stay above
    // the layer.
    if (m_params.visible) raise();
}

bool NoInternetOverlay::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return false;
}

void NoInternetOverlay::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 89)); // black at 35 %
}

void NoInternetOverlay::mousePressEvent(QMouseEvent *e) {
    // Accepting the press keeps it from being passed on to the parent underneath.
    e->accept();
}

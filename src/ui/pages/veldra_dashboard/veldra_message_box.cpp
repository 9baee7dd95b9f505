/*
 * Builds a warning box once and fills it from the dashboard state on each render. The error text
 * decides whether the box is seen, and a label together with a callback decides whether its action
 * button is. Clicks only leave as signals: the box neither clears the error nor runs the callback,
 * so whoever connects to it has to do that and render again.
 */
#include "pages/veldra_dashboard/veldra_message_box.h"

#include "dashboard/veldra_ui.h"
#include "i18n/i18n.h"
#include "utils/button_style.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

VeldraMessageBox::VeldraMessageBox(QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("veldraMessageBox"));
    // The rule is tied to the object name, so the border and background do not spread to the
    // labels and buttons inside.
    setStyleSheet(
        QStringLiteral("#veldraMessageBox { background: %1; border: 1px solid %2; border-radius: 12px; }")
            .arg(Theme::css(Theme::withAlpha(VeldraUi::warning, 0.12)), Theme::css(VeldraUi::warning)));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(14, 10, 10, 12);
    col->setSpacing(6);

    auto *head = new QHBoxLayout();
    head->addWidget(Icons::label(Icon::info, QColor(0xB4, 0x53, 0x09), 20, this));
    m_header = new QLabel(this);
    Theme::setPointSize(m_header, 10.5, true);
    m_header->setStyleSheet(QStringLiteral("color: #B45309;"));
    head->addWidget(m_header, 1);
    m_close = new QToolButton(this);
    m_close->setIcon(Icons::icon(Icon::close, QColor(0xB4, 0x53, 0x09), 16));
    m_close->setAutoRaise(true);
    I18nBind::toolTipAndName(m_close, QStringLiteral("a11y.close"));
    m_close->setCursor(Qt::PointingHandCursor);
    connect(m_close, &QToolButton::clicked, this, &VeldraMessageBox::closePressed);
    head->addWidget(m_close);
    col->addLayout(head);

    m_message = new QLabel(this);
    m_message->setWordWrap(true);
    m_message->setStyleSheet(QStringLiteral("color: #78350F;"));
    col->addWidget(m_message);

    m_action = new QPushButton(this);
    withOutlineFocusRing(ButtonStyle::outlined(QColor(0xB4, 0x53, 0x09))).apply(m_action);
    m_action->setCursor(Qt::PointingHandCursor);
    connect(m_action, &QPushButton::clicked, this, &VeldraMessageBox::actionPressed);
    col->addWidget(m_action, 0, Qt::AlignLeft);
}

void VeldraMessageBox::render(const VeldraDashboardState &s) {
    setVisible(s._statusError.has_value());
    // Without an error there is no text to dereference; the hidden box keeps its old contents
    // until the next error.
    if (!s._statusError) return;
    m_header->setText(tr_(QStringLiteral("common.warning")));
    m_message->setText(*s._statusError);
    // A label without a callback, or a callback without a label, counts as no action, so no dead
    // button appears.
    const bool hasAction = s._statusActionLabel && s._statusAction;
    m_action->setVisible(hasAction);
    if (hasAction) m_action->setText(*s._statusActionLabel);
}

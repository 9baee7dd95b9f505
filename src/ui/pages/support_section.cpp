/*
 * Lays out the support card and opens the tickets page from its button. The texts are bound to
 * translation keys through I18nBind, and the class keeps no state besides the button.
 */
#include "pages/support_section.h"

#include "pages/support_tickets_page.h"
#include "utils/button_style.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/icons.h"
#include "widgets/screen_stack.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

SupportSection::SupportSection(QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("supportCard"));
    // The selector names this card, so the border does not spread to the labels inside it.
    setStyleSheet(
        QStringLiteral("#supportCard { background: white; border: 1px solid %1; border-radius: 14px; }")
            .arg(Theme::css(Theme::borderGrey)));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(18, 14, 18, 16);
    col->setSpacing(10);
    auto *head = new QHBoxLayout();
    head->setSpacing(12);
    // Aligned to the top so that the glyph stays beside the title when the subtitle wraps.
    head->addWidget(Icons::label(static_cast<Icon>(0xF2CE), Theme::brand, 24, this), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout();
    auto *title = new QLabel(this);
    Theme::setPointSize(title, 11, true);
    I18nBind::text(title, QStringLiteral("support.report_title"));
    auto *subtitle = new QLabel(this);
    subtitle->setWordWrap(true);
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    I18nBind::text(subtitle, QStringLiteral("support.report_subtitle"));
    texts->addWidget(title);
    texts->addWidget(subtitle);
    head->addLayout(texts, 1);
    col->addLayout(head);

    m_open = new QPushButton(this);
    m_open->setIcon(Icons::icon(static_cast<Icon>(0xF369), Qt::white, 18));
    m_open->setMinimumHeight(40);
    withFilledFocusRing(ButtonStyle::filled(Theme::brand)).apply(m_open);
    I18nBind::text(m_open, QStringLiteral("support.open_button"));
    // The root stack is looked up at the click, and without one nothing happens. Each click makes
    // a new page, which starts with an empty form and loads the tickets itself.
    connect(m_open, &QPushButton::clicked, this, [] {
        if (auto *stack = ScreenStack::root()) stack->push(new SupportTicketsPage);
    });
    col->addWidget(m_open);
}

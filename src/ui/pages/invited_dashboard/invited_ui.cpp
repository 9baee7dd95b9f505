/*
 * Lays out the card that opens a section, with the icon on the left and the title above the
 * subtitle, both bound to their translation keys.
 */
#include "pages/invited_dashboard/invited_ui.h"

#include "dashboard/veldra_ui.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

QFrame *InvitedUi::headerCard(QWidget *parent, Icon icon, const QString &titleKey,
                              const QString &subtitleKey) {
    auto *header = VeldraUi::card(parent);
    auto *hh = new QHBoxLayout(header);
    hh->setContentsMargins(18, 14, 18, 14);
    hh->setSpacing(14);
    hh->addWidget(Icons::label(icon, Theme::brand, 32, header));
    auto *texts = new QVBoxLayout();
    auto *title = new QLabel(header);
    Theme::setPointSize(title, 14, true);
    I18nBind::text(title, titleKey);
    auto *subtitle = new QLabel(header);
    // Long translations wrap onto more lines instead of widening the card.
    subtitle->setWordWrap(true);
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    I18nBind::text(subtitle, subtitleKey);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    // The stretch gives the texts the width left over, so the icon stays at the left edge.
    hh->addLayout(texts, 1);
    return header;
}

/*
 * Wraps a page in a scroll area whose content centres a width-limited column, and returns that
 * column without a layout, so the caller must give it one; the page itself must not have a layout
 * yet.
 */
#include "widgets/centred_page.h"

#include "utils/theme.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

QWidget *buildCentredPage(QWidget *page, const QString &objectName, int maxWidth) {
    page->setObjectName(objectName);
    page->setAttribute(Qt::WA_StyledBackground);
    page->setStyleSheet(
        QStringLiteral("#%1 { background: %2; }").arg(objectName, Theme::css(Theme::pageGrey)));
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(page);
    scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the controls inside
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *area = new QWidget;
    scroll->setWidget(area);
    auto *areaV = new QVBoxLayout(area);
    areaV->addStretch();
    auto *column = new QWidget(area);
    column->setMaximumWidth(maxWidth);
    auto *areaH = new QHBoxLayout;
    areaH->addStretch();
    // The large stretch lets the column grow before the spacers do, up to its maximum. With a
    // maximum of 420 in an area 1000 wide, about 290 is left on each side.
    areaH->addWidget(column, 100);
    areaH->addStretch();
    areaV->addLayout(areaH);
    areaV->addStretch();
    return column;
}

/*
 * Builds the shared shell around a dashboard's sections: a column with the top bar, the notice,
 * and a row of sidebar and scroll area. Look.keepSections decides once, in the constructor, how
 * sections are shown: either m_sections exists and addSection() and showSection() work on that
 * stack, or it stays null and setSection() swaps the scroll area's widget. Presses in the bars
 * only leave as signals; the owner has to show a section and call setCurrent(), since neither does
 * the other's work.
 */
#include "dashboard/dashboard_frame.h"

#include "dashboard/dashboard_covers.h"
#include "dashboard/dashboard_sidebar.h"
#include "dashboard/dashboard_top_bar.h"
#include "dashboard/veldra_ui.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/protection_block_notice.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {
QList<DashboardSidebar::Entry> sidebarEntries(const QList<DashboardFrame::Section> &sections) {
    QList<DashboardSidebar::Entry> out;
    for (const auto &s : sections)
        out.append({s.icon, s.titleKey});
    return out;
}
} // namespace

DashboardFrame::DashboardFrame(const QList<Section> &sections, const Look &look, QWidget *parent)
    : QWidget(parent) {
    setObjectName(look.name + QStringLiteral("Frame"));
    setAttribute(Qt::WA_StyledBackground);
    const QString grey = Theme::css(Theme::pageGrey);
    // The id selector keeps the grey on the frame itself, so it does not spread to the child
    // widgets. It reads objectName(), which must be set first: a look named "x" gives "#xFrame".
    setStyleSheet(QStringLiteral("#%1 { background: %2; }").arg(objectName(), grey));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_topBar = new DashboardTopBar(this);
    col->addWidget(m_topBar);
    // Above every section: the kill switch holds with no tunnel.
    m_notice = new ProtectionBlockNotice(this);
    auto *noticeRow = new QHBoxLayout();
    noticeRow->setContentsMargins(look.noticeMargin, 12, look.noticeMargin, 0);
    noticeRow->addWidget(m_notice);
    col->addLayout(noticeRow);
    auto *row = new QHBoxLayout();
    row->setSpacing(0);
    m_sidebar = new DashboardSidebar(sidebarEntries(sections), look.sidebarWidth, this);
    row->addWidget(m_sidebar);
    m_scroll = new QScrollArea(this);
    // The focus rests here when the screen opens (no control lights up
    // before the user goes for one); a reader announces it by this name.
    I18nBind::accessibleName(m_scroll, QStringLiteral("a11y.section_content"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    if (look.keepSections) {
        auto *content = new QWidget(m_scroll);
        content->setObjectName(look.name + QStringLiteral("Content"));
        content->setStyleSheet(QStringLiteral("#%1 { background: %2; }").arg(content->objectName(), grey));
        if (look.sectionPadding > 0) {
            auto *padding = new QVBoxLayout(content);
            padding->setContentsMargins(look.sectionPadding, look.sectionPadding, look.sectionPadding,
                                        look.sectionPadding);
            // Made without a parent because the content widget already has the padding layout;
            // addLayout() then takes it over.
            m_sections = new QStackedLayout();
            padding->addLayout(m_sections);
        } else {
            m_sections = new QStackedLayout(content);
        }
        m_scroll->setWidget(content);
    } else {
        m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: %1; }").arg(grey));
    }
    row->addWidget(m_scroll, 1);
    col->addLayout(row, 1);
    m_covers = new DashboardCovers(this);

    connect(m_topBar, &DashboardTopBar::logoutPressed, this, &DashboardFrame::logoutPressed);
    connect(m_topBar, &DashboardTopBar::menuPressed, this, &DashboardFrame::menuPressed);
    connect(m_sidebar, &DashboardSidebar::selectedIndex, this, &DashboardFrame::sectionSelected);
}

// The position is the index that sectionSelected() reports and setCurrent() expects: 0 home, 1
// user data, 2 settings.
QList<DashboardFrame::Section> DashboardFrame::accountSections() {
    return {{VeldraUi::home, QStringLiteral("veldra.dashboard.sidebar.home")},
            {VeldraUi::person, QStringLiteral("veldra.dashboard.sidebar.user_data")},
            {VeldraUi::settings, QStringLiteral("veldra.dashboard.sidebar.settings")}};
}

void DashboardFrame::addAction(QWidget *action) {
    m_topBar->addAction(action);
}

void DashboardFrame::setCurrent(int index) {
    m_sidebar->renderSelected(index);
}

QWidget *DashboardFrame::sectionHost() const {
    return m_sections ? m_scroll->widget() : nullptr;
}

void DashboardFrame::addSection(QWidget *section) {
    if (m_sections) m_sections->addWidget(section);
}

void DashboardFrame::showSection(QWidget *section) {
    if (m_sections) m_sections->setCurrentWidget(section);
}

QWidget *DashboardFrame::currentSection() const {
    // Without a stack this is the widget last given to setSection(), or null before the first one.
    return m_sections ? m_sections->currentWidget() : m_scroll->widget();
}

void DashboardFrame::setSection(QWidget *section) {
    // setWidget() deletes the widget it replaces. On a frame with kept sections that would be the
    // content widget, and the stack that m_sections points to would go with it, so this is for
    // frames built with keepSections false.
    m_scroll->setWidget(section);
    scrollToTop();
}

void DashboardFrame::scrollToTop() {
    m_scroll->verticalScrollBar()->setValue(0);
}

void DashboardFrame::setFrozen(bool frozen) {
    // The attribute takes in each part's child widgets but stops mouse events alone; the keyboard
    // still reaches them.
    m_topBar->setAttribute(Qt::WA_TransparentForMouseEvents, frozen);
    m_sidebar->setAttribute(Qt::WA_TransparentForMouseEvents, frozen);
    m_scroll->setAttribute(Qt::WA_TransparentForMouseEvents, frozen);
}

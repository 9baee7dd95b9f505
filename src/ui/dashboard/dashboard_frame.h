#pragma once

#include "widgets/icons.h"

#include <QList>
#include <QString>
#include <QWidget>

class DashboardCovers;
class DashboardSidebar;
class DashboardTopBar;
class ProtectionBlockNotice;
class QScrollArea;
class QStackedLayout;

// The frame every plan's dashboard fills in: the top bar (logo, the plan's
// brand and badge, the dashboard-wide actions, log-out, the top menu), the
// protection notice above every section, the sidebar with one button per
// section, the scrolling section host, and the covers (section loader,
// no-internet overlay) over all of it. The dashboard keeps its flows and its
// sections; the frame only shows them.
class DashboardFrame : public QWidget {
    Q_OBJECT
public:
    // One sidebar entry: its glyph and the translation key of its title
    // (the button's tooltip and accessible name).
    struct Section {
        Icon icon;
        QString titleKey;
    };
    // What differs between the plans' frames.
    struct Look {
        // Prefix of the object names ("<name>Frame", "<name>Content").
        QString name;
        int sidebarWidth = 72;
        // Left and right margin of the protection notice.
        int noticeMargin = 20;
        // true: the sections are made once and kept in a stack inside the
        // scrolling content (addSection, showSection); false: one section at
        // a time is the scrolling content (setSection).
        bool keepSections = true;
        // Space around the kept sections inside the scrolling content.
        int sectionPadding = 0;
    };

    DashboardFrame(const QList<Section> &sections, const Look &look, QWidget *parent = nullptr);
    // The sections of a dashboard that has no more than the account's:
    // home, the user's details, settings (in this order).
    static QList<Section> accountSections();

    DashboardTopBar *topBar() const { return m_topBar; }
    DashboardSidebar *sidebar() const { return m_sidebar; }
    DashboardCovers *covers() const { return m_covers; }
    ProtectionBlockNotice *protectionNotice() const { return m_notice; }
    QScrollArea *scrollArea() const { return m_scroll; }

    // Dashboard-wide actions (buttons that act on the whole dashboard, such
    // as a check of the connection) go into the top bar, left of the log-out
    // button, in the order they are added.
    void addAction(QWidget *action);

    // Highlights the sidebar's entry of the shown section.
    void setCurrent(int index);
    // Kept sections: the widget that holds them (their parent), adding one,
    // showing one.
    QWidget *sectionHost() const;
    void addSection(QWidget *section);
    void showSection(QWidget *section);
    QWidget *currentSection() const;
    // A section made anew each time: it replaces the one before (which the
    // scroll area deletes) and is shown from its top.
    void setSection(QWidget *section);
    void scrollToTop();
    // The frame ignores the pointer (the covers do not).
    void setFrozen(bool frozen);

signals:
    void sectionSelected(int index);
    void logoutPressed();
    void menuPressed();

private:
    DashboardTopBar *m_topBar;
    ProtectionBlockNotice *m_notice;
    DashboardSidebar *m_sidebar;
    QScrollArea *m_scroll;
    QStackedLayout *m_sections = nullptr;
    DashboardCovers *m_covers;
};

#pragma once

#include <QWidget>

#include <functional>

class QScrollArea;
class QStackedLayout;
class QueltaClientsSection;
class QueltaDashboardFlows;
class QueltaHomeSection;
class QueltaSettingsSection;
class VeldraCovers;
class ProtectionBlockNotice;
class VeldraSidebar;
class VeldraTopBar;

// The dashboard of the `quelta` plan: top bar, a narrow sidebar with home,
// clients, user data and settings, and the content. It renders the state of
// QueltaDashboardFlows (see quelta_dashboard_state.h) and forwards the
// user's actions; it holds no flow state of its own.
class QueltaDashboard : public QWidget {
    Q_OBJECT
public:
    explicit QueltaDashboard(QWidget *parent = nullptr);
    ~QueltaDashboard() override;

    // What the screen needs from the rest of the application (tests replace
    // them): the top menu and the route to the login page.
    struct Hooks {
        std::function<void(QWidget *anchor)> openTopMenu;
        std::function<void()> goToLogin;
    };
    static Hooks &hooks();

    QueltaDashboardFlows *flows() const { return m_flows; }
    VeldraTopBar *topBar() const { return m_topBar; }
    VeldraSidebar *sidebar() const { return m_sidebar; }
    VeldraCovers *covers() const { return m_covers; }
    ProtectionBlockNotice *protectionNotice() const { return m_notice; }
    QueltaHomeSection *home() const { return m_home; }
    // Made when first shown; null before.
    QueltaClientsSection *clientsSection() const { return m_clients; }
    QueltaSettingsSection *settingsSection() const { return m_settings; }
    QWidget *userDataSection() const { return m_userData; }
    QWidget *currentSection() const;
    QScrollArea *scrollArea() const { return m_scroll; }

    // The Quelta device number the clients section works with.
    static constexpr qint64 deviceId = 15;

signals:
    // After every redraw (tests wait on it).
    void rendered();

protected:
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    void changeEvent(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    void buildUi();
    void render();
    void ensureSection();
    void updateShown();

    QueltaDashboardFlows *m_flows;
    QStackedLayout *m_pages = nullptr;
    QWidget *m_frame = nullptr;
    VeldraTopBar *m_topBar = nullptr;
    VeldraSidebar *m_sidebar = nullptr;
    QScrollArea *m_scroll = nullptr;
    QStackedLayout *m_sections = nullptr;
    QueltaHomeSection *m_home = nullptr;
    QueltaClientsSection *m_clients = nullptr;
    QWidget *m_userData = nullptr;
    QueltaSettingsSection *m_settings = nullptr;
    VeldraCovers *m_covers = nullptr;
    ProtectionBlockNotice *m_notice = nullptr;
    bool m_closed = false;
};

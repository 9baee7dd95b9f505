#pragma once

#include <QWidget>

#include <functional>

class DashboardCovers;
class DashboardFrame;
class DashboardSidebar;
class DashboardTopBar;
class ProtectionBlockNotice;
class QScrollArea;
class QStackedLayout;
class QueltaClientsSection;
class QueltaDashboardFlows;
class QueltaHomeSection;
class QueltaSettingsSection;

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
    DashboardTopBar *topBar() const;
    DashboardSidebar *sidebar() const;
    DashboardCovers *covers() const;
    ProtectionBlockNotice *protectionNotice() const;
    QueltaHomeSection *home() const { return m_home; }
    // Made when first shown; null before.
    QueltaClientsSection *clientsSection() const { return m_clients; }
    QueltaSettingsSection *settingsSection() const { return m_settings; }
    QWidget *userDataSection() const { return m_userData; }
    QWidget *currentSection() const;
    QScrollArea *scrollArea() const;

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
    DashboardFrame *m_frame = nullptr;
    QueltaHomeSection *m_home = nullptr;
    QueltaClientsSection *m_clients = nullptr;
    QWidget *m_userData = nullptr;
    QueltaSettingsSection *m_settings = nullptr;
    bool m_closed = false;
};

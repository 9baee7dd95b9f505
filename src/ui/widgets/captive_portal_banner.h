#pragma once

#include <QFrame>
#include <QTimer>

class BusyButton;
class QLabel;
class QPushButton;

// Across the top of the window while a sign-in page (a captive portal) holds
// the network behind the block (CaptivePortalWatch): says so, offers the
// pause to sign in and the page itself; while paused, counts down to the
// moment the block returns by itself, and offers to end the pause at once.
// Hidden otherwise. Its countdown ticks only while it is shown.
class CaptivePortalBanner : public QFrame {
    Q_OBJECT
public:
    explicit CaptivePortalBanner(QWidget *parent = nullptr);
    void render();

    QLabel *titleLabel() const { return m_title; }
    QLabel *textLabel() const { return m_text; }
    BusyButton *pauseButton() const { return m_pause; }
    QPushButton *openButton() const { return m_open; }
    BusyButton *resumeButton() const { return m_resume; }

private:
    void onPause();
    void onResume();

    QLabel *m_title;
    QLabel *m_text;
    BusyButton *m_pause;
    QPushButton *m_open;
    BusyButton *m_resume;
    QTimer m_tick;
    QString m_refused;
};

#pragma once

#include "pages/veldra_dashboard/veldra_dashboard_state.h"

#include <QFrame>

class QLabel;
class QPushButton;
class QToolButton;

// The home section's warning box: shown only while `_statusError` is set,
// with a close control and the optional action button.
class VeldraMessageBox : public QFrame {
    Q_OBJECT
public:
    explicit VeldraMessageBox(QWidget *parent = nullptr);
    void render(const VeldraDashboardState &s);
    QLabel *messageLabel() const { return m_message; }
    QPushButton *actionButton() const { return m_action; }
    QToolButton *closeButton() const { return m_close; }

signals:
    void closePressed();
    void actionPressed();

private:
    QLabel *m_header;
    QLabel *m_message;
    QPushButton *m_action;
    QToolButton *m_close;
};

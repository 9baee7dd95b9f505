#pragma once

#include <QFrame>

class QPushButton;

// The support card of the settings sections: what support is for, and a
// button that opens the tickets page over the current screen.
class SupportSection : public QFrame {
    Q_OBJECT
public:
    explicit SupportSection(QWidget *parent = nullptr);
    QPushButton *openButton() const { return m_open; }

private:
    QPushButton *m_open;
};

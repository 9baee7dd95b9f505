#pragma once

#include "widgets/icons.h"

#include <QColor>
#include <QWidget>

class QVBoxLayout;
class QLabel;
class BusyButton;

// The layout shared by the e-mail verification and blocked-account pages: a
// light grey page with a centred column (at most 420 wide) holding the logo
// with the brand word, the footer text, a coloured banner with icon and
// title, a white card with the page icon in a tinted circle, the description
// and the buttons, and the web site's name at the bottom.
class GatePageFrame : public QWidget {
    Q_OBJECT
public:
    struct Look {
        Icon bannerIcon;
        QString titleKey;
        QColor accent;
        QColor bannerBackground;
        QColor bannerBorder;
        Icon pageIcon;
        QString descriptionKey;
    };
    explicit GatePageFrame(Look look, QWidget *parent = nullptr);
    // Where the page puts its buttons (each 38 high, full width).
    QVBoxLayout *buttons() const { return m_buttons; }

private:
    QWidget *buildCard(QWidget *col, const Look &look);

    QVBoxLayout *m_buttons;
};

// A 38-pixel full-width button of these pages: filled in `colour` with white
// text, or outlined in `colour`; `icon` is replaced by a spinner while busy.
BusyButton *makeGateButton(QWidget *parent, Icon icon, const QColor &colour, bool filled, const QString &key);

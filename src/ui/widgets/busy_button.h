#pragma once

#include "widgets/icons.h"

#include <QPushButton>

#include <optional>

class Spinner;

// A push button that can show a small spinner instead of its icon and text
// while its action runs; a busy button is disabled (a second press does
// nothing).
class BusyButton : public QPushButton {
    Q_OBJECT
public:
    explicit BusyButton(QWidget *parent = nullptr);
    // The icon shown when not busy, painted in `colour`.
    void setGlyph(Icon icon, const QColor &colour, int px = 18);
    void setSpinnerColour(const QColor &c);
    void setBusy(bool busy);
    bool busy() const { return m_busy; }
    // Keeps its own enabled state apart from the busy state.
    void setAvailable(bool available);
    // The label shown when not busy (use this, not setText).
    void setLabel(const QString &text);
    // The label follows the language: the text of `key`.
    void bindLabel(const QString &key);
    QString label() const { return m_text; }

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    void refresh();
    Spinner *m_spinner;
    bool m_busy = false;
    bool m_available = true;
    bool m_parkedFocus = false; // the focus went to the window while the button was disabled
    QString m_text;
    QIcon m_icon;
};

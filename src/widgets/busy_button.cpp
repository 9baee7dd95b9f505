/*
 * Swaps a button's text and icon for a centred spinner while it is busy. The label and icon are
 * kept in m_text and m_icon, so changes made meanwhile appear when the work ends.
 */
#include "widgets/busy_button.h"

#include "widgets/spinner.h"

#include "i18n/i18n.h"
#include "utils/i18n_bind.h"

BusyButton::BusyButton(QWidget *parent) : QPushButton(parent), m_spinner(new Spinner(18, Qt::white, this)) {
    m_spinner->hide();
    setCursor(Qt::PointingHandCursor);
}

void BusyButton::setGlyph(Icon icon, const QColor &colour, int px) {
    m_icon = Icons::icon(icon, colour, px);
    setIconSize(QSize(px, px));
    if (!m_busy)
        setIcon(m_icon);
}

void BusyButton::setSpinnerColour(const QColor &c) { m_spinner->setColour(c); }

void BusyButton::setBusy(bool busy) {
    if (busy == m_busy)
        return;
    if (busy) {
        // Clears the button directly, not through setLabel(), which would overwrite the saved
        // label.
        setText(QString());
        setIcon(QIcon());
    }
    m_busy = busy;
    if (!busy) {
        setText(m_text);
        setIcon(m_icon);
    }
    refresh();
}

void BusyButton::setAvailable(bool available) {
    m_available = available;
    refresh();
}

void BusyButton::refresh() {
    // A direct setEnabled() lasts only until the next refresh, even one from a resize;
    // setAvailable() is the lasting way.
    setEnabled(m_available && !m_busy);
    m_spinner->setVisible(m_busy);
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

void BusyButton::resizeEvent(QResizeEvent *e) {
    QPushButton::resizeEvent(e);
    refresh();
}

void BusyButton::setLabel(const QString &text) {
    m_text = text;
    if (!m_busy)
        setText(text);
}

void BusyButton::bindLabel(const QString &key) {
    I18nBind::onLanguageChange(this, [this, key] { setLabel(tr_(key)); });
}

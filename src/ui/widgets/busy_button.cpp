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
    if (!m_busy) setIcon(m_icon);
}

void BusyButton::setSpinnerColour(const QColor &c) {
    m_spinner->setColour(c);
}

void BusyButton::setBusy(bool busy) {
    if (busy == m_busy) return;
    if (busy) {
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
    const bool enable = m_available && !m_busy;
    // Qt hands the focus of a widget being disabled to the next one in the
    // chain, which then lights up (a focused button changes its look) for no
    // reason the user can see. Park the focus on the window instead and take
    // it back when the button is usable again.
    if (!enable && hasFocus()) {
        m_parkedFocus = true;
        window()->setFocus(Qt::OtherFocusReason);
    }
    setEnabled(enable);
    if (enable && m_parkedFocus) {
        m_parkedFocus = false;
        if (QWidget *w = window(); w && w->focusWidget() == w && isVisible()) setFocus(Qt::OtherFocusReason);
    }
    m_spinner->setVisible(m_busy);
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

void BusyButton::resizeEvent(QResizeEvent *e) {
    QPushButton::resizeEvent(e);
    refresh();
}

void BusyButton::setLabel(const QString &text) {
    m_text = text;
    if (!m_busy) setText(text);
    // While it spins the button shows no text; a screen reader still hears it.
    if (!text.isEmpty()) setAccessibleName(text);
}

void BusyButton::bindLabel(const QString &key) {
    I18nBind::onLanguageChange(this, [this, key] { setLabel(tr_(key)); });
}

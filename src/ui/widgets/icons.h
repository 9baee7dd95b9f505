#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QLabel;
class QWidget;

// The icon set: glyphs of the Material Design Icons font packaged under
// :/assets/icons. Each icon is painted in the colour asked for.
enum class Icon : char32_t {
    translate = 0xF5CA,
    apps = 0xF03B,
    info = 0xF2FD, // information-outline
    logout = 0xF343,
    chevronRight = 0xF142,
    arrowLeft = 0xF04D,
    wifiOff = 0xF5AA,
    lock = 0xF33E,
    lockOutline = 0xF341,
    mail = 0xF1F0,     // email-outline
    mailSend = 0xF48A, // send (re-send the mail)
    mailSecure = 0xF1F1,
    check = 0xF12C,
    checkCircle = 0xF5E0,
    circleOutline = 0xF130,
    creditCard = 0xF19B,
    creditCardOff = 0xF5E4,
    cancel = 0xF0AD,  // block-helper
    premium = 0xF1A5, // crown
    openInNew = 0xF3CC,
    eye = 0xF208,
    eyeOff = 0xF209,
    close = 0xF156,
    errorCircle = 0xF028, // alert-circle
    account = 0xF004,
    receipt = 0xF449,
    refresh = 0xF450,
    menu = 0xF35C,
    cloud = 0xF15F,
    vpn = 0xF582,
    web = 0xF59F,
};

namespace Icons {
QPixmap pixmap(Icon icon, const QColor &colour, int px, qreal dpr = 0);
QIcon icon(Icon icon, const QColor &colour, int px = 24);
// A label showing the icon, `px` square.
QLabel *label(Icon icon, const QColor &colour, int px, QWidget *parent = nullptr);
// The font family of the icon set (loaded on first use).
QString family();
} // namespace Icons

/*
 * Builds what several settings sections share: a loading box, the auto-reconnect row and its
 * confirming toast. These are free functions without state; the caller keeps the section, the card
 * and the switch, and decides when each piece is shown.
 */
#include "dashboard/settings_section_parts.h"

#include "dashboard/veldra_ui.h"
#include "i18n/i18n.h"
#include "widgets/branded_loader.h"
#include "widgets/settings_rows.h"
#include "widgets/toast.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace SettingsSectionParts {

QWidget *loaderBox(QWidget *section, bool windowHeight) {
    auto *loaderBox = new QWidget(section);
    auto *lb = new QVBoxLayout(loaderBox);
    auto *loader = new BrandedLoader(false, loaderBox);
    const QScreen *screen = QGuiApplication::primaryScreen();
    const int screenHeight = screen ? screen->availableSize().height() : 700;
    QWidget *window = section->window();
    // A section without a parent is its own window(), so `window != section` keeps its own height
    // out of the sum. Without a primary screen the 700 stands in: 700 * 0.6 = 420 px.
    loader->setMinimumHeight(
        int((windowHeight && window && window != section ? window->height() : screenHeight) * 0.6));
    lb->addWidget(loader);
    return loaderBox;
}

QWidget *autoReconnectRow(QWidget *card, ToggleSwitch *toggle) {
    return SettingsRows::switchRow(
        card, VeldraUi::renew, QStringLiteral("veldra.settings.connection.auto_reconnect_title"),
        QStringLiteral("veldra.settings.connection.auto_reconnect_subtitle"), toggle);
}

void autoReconnectSaved(QWidget *section, bool on) {
    Toast::show(section, tr_(on ? QStringLiteral("veldra.settings.connection.auto_reconnect_on")
                                : QStringLiteral("veldra.settings.connection.auto_reconnect_off")));
}

} // namespace SettingsSectionParts

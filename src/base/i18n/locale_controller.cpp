/*
 * Holds the interface language and announces changes. init() takes the saved choice or the
 * system's language and publishes it, setLocale() stores a pick and ends following the system, and
 * onSystemLocalesChanged() acts only while nothing has been picked.
 */
#include "i18n/locale_controller.h"

#include "i18n/app_locale.h"

LocaleController &localeController() {
    static LocaleController controller;
    return controller;
}

void LocaleController::init() {
    const auto saved = AppLocale::load();
    m_followSystem = !saved.has_value();
    m_locale = saved ? *saved : AppLocale::systemLocale();
    m_changes.publish(m_locale);
}

void LocaleController::setLocale(const QString &newLocale) {
    // Compared before m_locale is overwritten, and as canonical codes: picking "pt-BR" over "pt"
    // is saved but publishes nothing.
    const bool differs = AppLocale::canonicalCode(newLocale) != AppLocale::canonicalCode(m_locale);
    m_locale = AppLocale::canonicalCode(newLocale);
    m_followSystem = false;
    AppLocale::save(newLocale);
    if (differs) m_changes.publish(m_locale);
}

void LocaleController::onSystemLocalesChanged() {
    if (!m_followSystem) return;
    const QString candidate = AppLocale::systemLocale();
    if (AppLocale::canonicalCode(candidate) != AppLocale::canonicalCode(m_locale)) {
        m_locale = candidate;
        m_changes.publish(m_locale);
    }
}

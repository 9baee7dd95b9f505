#pragma once

#include "core/observable.h"

#include <QString>

// The current language of the interface, observable. Either the language the
// user picked (saved, and from then on followed at every start) or, until the
// user picks one, the system's first supported language.
class LocaleController {
public:
    const QString &locale() const { return m_locale; }
    bool followSystem() const { return m_followSystem; }

    void init();
    void setLocale(const QString &newLocale);
    void onSystemLocalesChanged();

    // Told after every change of `locale`.
    [[nodiscard]] Subscription listen(std::function<void(const QString &)> fn, QObject *context = nullptr) {
        return m_changes.listen(std::move(fn), context);
    }

private:
    QString m_locale = QStringLiteral("en");
    bool m_followSystem = true;
    Broadcast<QString> m_changes;
};

// The process-wide controller, created at start-up.
LocaleController &localeController();

#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Which languages the interface has, and where the user's choice is kept.
// A locale here is a language code only (ISO 639, lower case, canonical:
// deprecated codes such as "iw" replaced by their current ones).
class AppLocale {
public:
    static const QStringList &supported(); // "en", "es", "gl", "de", "fr", "pt"
    static inline const QString prefKey = QStringLiteral("app_locale_code");

    // The saved choice; absent when nothing (or an unsupported code) is saved.
    static std::optional<QString> load();
    static void save(const QString &locale);
    static bool isSupported(const QString &locale);
    // First of the system's preferred languages that is supported, "en" when none.
    static QString systemLocale();
    static QString resolve(const std::optional<QString> &locale);

    // The canonical language code of a locale name or tag ("pt-BR" → "pt",
    // "iw_IL" → "he"); lower case, region dropped.
    static QString canonicalCode(const QString &locale);
    // The language tag for "Accept-Language": the saved choice, "en" when the
    // user never picked one (also while following the system).
    static QString acceptLanguage();

    // The system's preferred languages, in its order. Tests replace the source.
    static QStringList systemLanguages();
    static void setSystemLanguagesSource(std::function<QStringList()> source);
};

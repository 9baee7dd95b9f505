/*
 * Picks the language of the program from the saved preference or the system's list. Locale names
 * are first reduced to a bare language code, and that code is what gets compared with the
 * supported list, saved and returned. Where no supported language is found, the answer is English,
 * except in load(), which reports absent.
 */
#include "i18n/app_locale.h"

#include "core/preferences_store.h"
#include "platform/platform.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>

namespace {
// Returned by reference so that setSystemLanguagesSource can replace the function in place.
std::function<QStringList()> &languageSource() {
    static std::function<QStringList()> s = [] { return QLocale::system().uiLanguages(); };
    return s;
}

// Deprecated ISO 639 codes and their preferred values, from the IANA Language
// Subtag Registry (packaged data file).
const QHash<QString, QString> &deprecatedCodes() {
    // Built once, on first use. If the file can't be opened the table stays empty, and codes then
    // pass through unchanged.
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        QFile f(QStringLiteral(":/assets/data/iana-deprecated-languages.json"));
        if (f.open(QIODevice::ReadOnly)) {
            const auto obj = QJsonDocument::fromJson(f.readAll())
                                 .object()
                                 .value(QLatin1String("deprecated_to_preferred"))
                                 .toObject();
            for (auto it = obj.begin(); it != obj.end(); ++it)
                t.insert(it.key(), it.value().toString());
        }
        return t;
    }();
    return table;
}
} // namespace

const QStringList &AppLocale::supported() {
    static const QStringList langs{QStringLiteral("en"), QStringLiteral("es"), QStringLiteral("gl"),
                                   QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("pt")};
    return langs;
}

// For example, " pt_BR.UTF-8 " becomes "pt_br.utf-8" and is cut at the underscore to "pt". Without
// a separator the whole text is kept. A code missing from the table stands for itself.
QString AppLocale::canonicalCode(const QString &locale) {
    QString code = locale.trimmed().toLower();
    // The language ends at the first region, script, encoding or modifier
    // separator.
    const auto cut = std::find_if(code.cbegin(), code.cend(), [](QChar c) {
        return c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.') ||
               c == QLatin1Char('@');
    });
    code.truncate(cut - code.cbegin());
    return deprecatedCodes().value(code, code);
}

bool AppLocale::isSupported(const QString &locale) {
    return supported().contains(canonicalCode(locale));
}

std::optional<QString> AppLocale::load() {
    const auto saved = Platform::prefs().getString(prefKey);
    // The stored text is checked again because save() writes any code, supported or not.
    if (!saved || !isSupported(*saved)) return std::nullopt;
    return canonicalCode(*saved);
}

void AppLocale::save(const QString &locale) {
    Platform::prefs().setString(prefKey, canonicalCode(locale));
}

QString AppLocale::systemLocale() {
    // The first supported entry wins, in the order of the source: "it-IT", "pt-BR", "en" gives
    // "pt".
    for (const QString &lang : systemLanguages()) {
        if (isSupported(lang)) return canonicalCode(lang);
    }
    return QStringLiteral("en");
}

QString AppLocale::resolve(const std::optional<QString> &locale) {
    if (!locale || !isSupported(*locale)) return QStringLiteral("en");
    return canonicalCode(*locale);
}

// Without a usable saved choice this is English; the system languages are not consulted.
QString AppLocale::acceptLanguage() {
    return load().value_or(QStringLiteral("en"));
}

QStringList AppLocale::systemLanguages() {
    return languageSource()();
}

void AppLocale::setSystemLanguagesSource(std::function<QStringList()> source) {
    // An empty function brings back the system's own list.
    languageSource() = source ? std::move(source) : [] { return QLocale::system().uiLanguages(); };
}

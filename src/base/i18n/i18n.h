#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

class QWidget;

// Translation lookup by dotted key in the current language's file, with one
// fallback file (English, or Portuguese for Galician). A missing key shows as
// the key itself.
class I18n {
public:
    I18n() = default;
    I18n(QJsonObject primary, QJsonObject fallback, QString locale)
        : m_primary(std::move(primary)), m_fallback(std::move(fallback)), m_locale(std::move(locale)) {}

    QString t(const QString &key) const;
    // Placeholders written {name}, replaced in the order given.
    QString tf(const QString &key, const QList<QPair<QString, QString>> &values) const;
    // A text that depends on a count: the translation is an object of plural
    // forms by category ({"one": "{n} client", "other": "{n} clients"}); the
    // form is chosen by the rule of the language the text comes from, then
    // placeholders are replaced as in tf(). A plain text is used for every
    // count.
    QString tp(const QString &key, qint64 count, const QList<QPair<QString, QString>> &values) const;
    // The plural category ("one" or "other") of `count` in `language`: the
    // rules of the six languages (French counts 0 as "one"; the Portuguese
    // texts are European Portuguese, which does not).
    static QString pluralCategory(const QString &language, qint64 count);
    static std::optional<QJsonValue> _get(const QJsonObject &map, const QString &key);

    const QString &locale() const { return m_locale; }
    const QJsonObject &primary() const { return m_primary; }
    const QJsonObject &fallback() const { return m_fallback; }

    // The translations of the current language (set by the application root
    // whenever the language changes). Always usable: English before that.
    static const I18n &current();
    static void setCurrent(const I18n &i18n);
    // For screens: the same as current(); kept so screen code reads like
    // "the I18n of this screen".
    static const I18n &of(const QWidget *) { return current(); }

private:
    QJsonObject m_primary;
    QJsonObject m_fallback;
    QString m_locale = QStringLiteral("en");
};

// Loads the translation files for a language.
class I18nDelegate {
public:
    // `assetDir` holds <code>.json files; the packaged ones by default.
    explicit I18nDelegate(QString assetDir = QStringLiteral(":/assets/i18n/")) : m_dir(std::move(assetDir)) {}
    bool isSupported(const QString &locale) const;
    I18n load(const QString &locale) const;

private:
    std::optional<QJsonObject> readObject(const QString &code) const;
    QString m_dir;
};

// Shorthands for screens.
inline QString tr_(const QString &key) {
    return I18n::current().t(key);
}
inline QString trf_(const QString &key, const QList<QPair<QString, QString>> &values) {
    return I18n::current().tf(key, values);
}
inline QString trp_(const QString &key, qint64 count, const QList<QPair<QString, QString>> &values) {
    return I18n::current().tp(key, count, values);
}

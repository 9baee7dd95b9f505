#include "i18n/i18n.h"

#include "i18n/app_locale.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>

namespace {
std::optional<I18n> &currentI18n() {
    // English only when something asks for a text before the root has set
    // the language (so the start-up does not decode it for nothing).
    static std::optional<I18n> i18n;
    return i18n;
}

// Languages whose missing keys are looked up in another language before
// English: Galician texts fall back to Portuguese.
const QHash<QString, QString> kFallbackLanguage{{QStringLiteral("gl"), QStringLiteral("pt")}};
} // namespace

std::optional<QJsonValue> I18n::_get(const QJsonObject &map, const QString &key) {
    QJsonValue cur(map);
    for (const QString &segment : key.split(QLatin1Char('.'))) {
        if (!cur.isObject()) return std::nullopt;
        const QJsonObject obj = cur.toObject();
        auto it = obj.constFind(segment);
        if (it == obj.constEnd()) return std::nullopt;
        cur = *it;
    }
    return cur;
}

QString I18n::t(const QString &key) const {
    auto v = _get(m_primary, key);
    if (!v || v->isNull()) v = _get(m_fallback, key);
    if (v && v->isString()) return v->toString();
    return key;
}

namespace {
QString fill(QString s, const QList<QPair<QString, QString>> &values) {
    for (const auto &[name, text] : values)
        s.replace(QLatin1Char('{') + name + QLatin1Char('}'), text);
    return s;
}
} // namespace

QString I18n::tf(const QString &key, const QList<QPair<QString, QString>> &values) const {
    return fill(t(key), values);
}

QString I18n::pluralCategory(const QString &language, qint64 count) {
    const QString lang = language.section(QLatin1Char('-'), 0, 0).toLower();
    // French uses the singular for 0 and 1; English, Spanish, Galician,
    // German and (European) Portuguese for 1 only.
    if (lang == QLatin1String("fr"))
        return count == 0 || count == 1 ? QStringLiteral("one") : QStringLiteral("other");
    return count == 1 ? QStringLiteral("one") : QStringLiteral("other");
}

QString I18n::tp(const QString &key, qint64 count, const QList<QPair<QString, QString>> &values) const {
    // The form follows the rule of the file the text is taken from.
    QString language = m_locale;
    auto v = _get(m_primary, key);
    if (!v || v->isNull()) {
        v = _get(m_fallback, key);
        language =
            kFallbackLanguage.value(m_locale.section(QLatin1Char('-'), 0, 0).toLower(), QStringLiteral("en"));
    }
    if (!v) return fill(key, values);
    if (v->isString()) return fill(v->toString(), values);
    if (!v->isObject()) return fill(key, values);
    const QJsonObject forms = v->toObject();
    QJsonValue form = forms.value(pluralCategory(language, count));
    if (!form.isString()) form = forms.value(QLatin1String("other"));
    return fill(form.isString() ? form.toString() : key, values);
}

const I18n &I18n::current() {
    auto &i18n = currentI18n();
    if (!i18n) i18n = I18nDelegate().load(QStringLiteral("en"));
    return *i18n;
}

void I18n::setCurrent(const I18n &i18n) {
    currentI18n() = i18n;
}

bool I18nDelegate::isSupported(const QString &locale) const {
    return AppLocale::isSupported(locale);
}

std::optional<QJsonObject> I18nDelegate::readObject(const QString &code) const {
    const QString path = m_dir + code + QStringLiteral(".json");
    // The packaged files never change: each is decoded once and shared by
    // the root, the tray and a language change back to it.
    static QHash<QString, QJsonObject> packaged;
    const bool isPackaged = path.startsWith(QLatin1String(":/"));
    if (isPackaged) {
        if (auto it = packaged.constFind(path); it != packaged.constEnd()) return *it;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    if (isPackaged) packaged.insert(path, doc.object());
    return doc.object();
}

I18n I18nDelegate::load(const QString &locale) const {
    // English must exist; without it there is nothing to fall back to, and
    // every text shows as its key.
    const QJsonObject base = readObject(QStringLiteral("en")).value_or(QJsonObject());
    const QString code = AppLocale::canonicalCode(locale);
    QJsonObject fallback = base;
    if (auto it = kFallbackLanguage.constFind(code); it != kFallbackLanguage.constEnd()) {
        if (auto fb = readObject(*it)) fallback = *fb;
    }
    if (auto primary = readObject(code)) return I18n(*primary, fallback, code);
    return I18n(base, base, QStringLiteral("en"));
}

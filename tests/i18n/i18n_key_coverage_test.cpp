// Every translation key the code names exists in English, and every English
// text exists in the five other languages with the same placeholders. Fails
// (listing what is missing) whenever a text was added in one place only.
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

namespace {
// English is left out because it is the reference the others are compared with. Each code names
// both a test row and a packaged file, so a new language needs an entry here to be checked.
const QStringList kOtherLanguages{"es", "gl", "de", "fr", "pt"};

// A file that can't be opened, malformed JSON and a top level that isn't an object all come back
// as an empty object, so callers must treat empty as "no translations".
QJsonObject packaged(const QString &lang) {
    QFile f(QStringLiteral(":/assets/i18n/%1.json").arg(lang));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// An object of plural forms: only category names, "other" among them.
bool isPlural(const QJsonValue &v) {
    static const QSet<QString> categories{"zero", "one", "two", "few", "many", "other"};
    if (!v.isObject() || !v.toObject().contains("other")) return false;
    // One foreign name or non-text member makes the object an ordinary group: {"one", "other"} is
    // a plural set, while {"other", "title"} is walked into as two separate keys.
    for (const QString &k : v.toObject().keys())
        if (!categories.contains(k) || !v.toObject().value(k).isString()) return false;
    return true;
}

// Dotted key → value of every member that is a text or a set of plural forms.
void leaves(const QJsonObject &obj, const QString &prefix, QMap<QString, QJsonValue> &out) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        // A member "ok" inside "common" becomes "common.ok", the same form the code passes to the
        // lookup functions.
        const QString key = prefix.isEmpty() ? it.key() : prefix + '.' + it.key();
        // A plural set stays whole under its own key. Nulls, numbers and lists are stored too, so
        // a key's presence in the map doesn't prove it holds a text; callers check the type.
        if (it.value().isObject() && !isPlural(it.value()))
            leaves(it.value().toObject(), key, out);
        else
            out.insert(key, it.value());
    }
}

// Being a set, the result ignores order and repetition, so a translation may move or repeat
// {name}. Braces around blanks or punctuation don't count as a placeholder.
QSet<QString> placeholders(const QString &text) {
    static const QRegularExpression re(QStringLiteral("\\{([A-Za-z0-9_]+)\\}"));
    QSet<QString> names;
    for (auto it = re.globalMatch(text); it.hasNext();)
        names.insert(it.next().captured(1));
    return names;
}

// Literal keys handed to tr_(…), trf_(…), .t(…) and .tf(…) anywhere in src/,
// with the files that use them.
QMap<QString, QStringList> keysUsedInCode(const QString &srcDir) {
    // Only a literal first argument is seen, and a key assembled at run time is not. \s* also
    // crosses line breaks, so a key on the line after the parenthesis is still found.
    static const QRegularExpression re(
        QString::fromLatin1("(?:\\btr_|\\btrf_|\\btrp_|\\.tp|\\.t|\\.tf|->t|->tf)\\(\\s*"
                            "(?:QStringLiteral\\(\\s*|QLatin1String\\(\\s*|u)?\"([^\"\\\\]*)\""));
    QMap<QString, QStringList> keys;
    QDirIterator it(srcDir, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(f.readAll());
        for (auto m = re.globalMatch(text); m.hasNext();) {
            const QString key = m.next().captured(1);
            if (!key.isEmpty()) keys[key].append(QDir(srcDir).relativeFilePath(path));
        }
    }
    return keys;
}
} // namespace

class I18nKeyCoverageTest : public QObject {
    Q_OBJECT
private slots:
    void everyKeyOfTheCodeIsInEnglish() {
        const QString src = qEnvironmentVariable("QUELTA_SOURCE_DIR") + "/src";
        // An unset variable leaves just "/src". Without this check a wrong path would yield no
        // files, hence no keys, and the test would pass without having compared anything.
        QVERIFY2(QDir(src).exists(), qPrintable("no source tree at " + src));
        const QJsonObject en = packaged("en");
        QVERIFY2(!en.isEmpty(), "the packaged en.json is missing or empty");
        QMap<QString, QJsonValue> enLeaves;
        leaves(en, {}, enLeaves);

        const auto used = keysUsedInCode(src);
        QStringList missing;
        // A key absent from the map yields a null value, which is neither a text nor a plural set,
        // so absent keys and keys of the wrong type are reported alike.
        for (auto it = used.begin(); it != used.end(); ++it)
            if (!enLeaves.value(it.key()).isString() && !isPlural(enLeaves.value(it.key())))
                missing.append(QStringLiteral("%1 (used in %2)").arg(it.key(), it.value().join(", ")));
        if (!missing.isEmpty())
            qWarning().noquote() << "keys used in the code but missing from en.json:\n  " +
                                        missing.join("\n  ");
        QVERIFY2(missing.isEmpty(),
                 qPrintable(QStringLiteral("%1 key(s) missing from en.json").arg(missing.size())));
    }

    void everyEnglishTextIsTranslated_data() {
        QTest::addColumn<QString>("lang");
        for (const QString &lang : kOtherLanguages)
            QTest::newRow(qPrintable(lang)) << lang;
    }
    void everyEnglishTextIsTranslated() {
        QFETCH(QString, lang);
        QMap<QString, QJsonValue> enLeaves, other;
        // The comparison runs from English outwards: keys that exist only in the other language
        // are not reported.
        leaves(packaged("en"), {}, enLeaves);
        leaves(packaged(lang), {}, other);
        QStringList missing, badPlaceholders;
        for (auto it = enLeaves.begin(); it != enLeaves.end(); ++it) {
            const QJsonValue v = other.value(it.key());
            if (isPlural(it.value())) {
                // Every language here has a singular and a plural: both forms,
                // each with English's placeholders.
                const QString want = it.value().toObject().value("other").toString();
                // isPlural() vouches for "other" but not for "one", so both are looked up. Blank
                // forms count as missing.
                bool complete = isPlural(v);
                for (const char *form : {"one", "other"})
                    complete = complete && !v.toObject().value(form).toString().trimmed().isEmpty();
                if (!complete) {
                    missing.append(it.key() + " (its forms \"one\" and \"other\")");
                    continue;
                }
                // Extra forms such as "few" are checked too, and "one" must keep the placeholder:
                // "One client" fails where English's "other" is "{n} clients". The break lists a
                // key once, however many forms differ.
                for (const QJsonValue &text : v.toObject())
                    if (placeholders(text.toString()) != placeholders(want)) {
                        badPlaceholders.append(it.key());
                        break;
                    }
                continue;
            }
            // A plural set where English has a plain text also ends up here as missing.
            if (!v.isString() || v.toString().trimmed().isEmpty()) {
                missing.append(it.key());
                continue;
            }
            if (placeholders(v.toString()) != placeholders(it.value().toString()))
                badPlaceholders.append(it.key());
        }
        // Both lists are printed before the final check, because a failing QVERIFY2 leaves the
        // function at once.
        if (!missing.isEmpty()) qWarning().noquote() << lang + ".json lacks:\n  " + missing.join("\n  ");
        if (!badPlaceholders.isEmpty())
            qWarning().noquote() << lang + ".json has other placeholders than English in:\n  " +
                                        badPlaceholders.join("\n  ");
        QVERIFY2(missing.isEmpty() && badPlaceholders.isEmpty(),
                 qPrintable(QStringLiteral("%1: %2 missing, %3 with wrong placeholders")
                                .arg(lang)
                                .arg(missing.size())
                                .arg(badPlaceholders.size())));
    }
};

QTEST_GUILESS_MAIN(I18nKeyCoverageTest)
#include "i18n_key_coverage_test.moc"

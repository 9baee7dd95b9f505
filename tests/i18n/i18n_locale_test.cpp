// Which language the interface starts in, how a pick is kept, and how texts
// are found (current file, Portuguese for Galician, else English, else the key).
#include "core/preferences_store.h"
#include "i18n/app_locale.h"
#include "i18n/i18n.h"
#include "i18n/locale_controller.h"
#include "support/fakes.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using Values = QList<QPair<QString, QString>>;

namespace {
// Opening for writing truncates, so a second call on the same path replaces the file. A failing
// QVERIFY returns only from this helper: the test is marked as failed, but its caller carries on.
void writeLocaleFile(const QString &path, const QByteArray &content) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}
} // namespace

// The tests go from AppLocale's static functions to LocaleController, then to lookups through
// I18nDelegate and I18n. They share two members, the test platform with its preferences and the
// pretended system languages, and both are renewed around each test.
class I18nLocaleTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and again before each data row, so a language
    // saved by one row is never seen by the next.
    void init() {
        tp = std::make_unique<TestPlatform>();
        system = {};
        // The lambda reads the member at each call instead of copying it, so a test can change the
        // system languages halfway by assigning to system.
        AppLocale::setSystemLanguagesSource([this] { return system; });
    }
    void cleanup() {
        // The installed lambda captures this fixture, so it is replaced here rather than left
        // behind. Qt Test runs cleanup() after failed tests as well.
        AppLocale::setSystemLanguagesSource({});
        tp.reset();
    }

    void systemLocale_data() {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Brazilian Portuguese then American English") << QStringList{"pt-BR", "en-US"} << "pt";
        QTest::newRow("Japanese then Korean") << QStringList{"ja", "ko"} << "en";
        QTest::newRow("none at all") << QStringList{} << "en";
        QTest::newRow("C locale") << QStringList{"C"} << "en";
        // The list is searched in order of preference and unsupported entries are skipped: ja-JP
        // and ru are passed over, then de-AT gives "de". Only when nothing matches does English
        // step in.
        QTest::newRow("unsupported first, German later") << QStringList{"ja-JP", "ru", "de-AT"} << "de";
        // Region and encoding are both cut off, so POSIX-style names work like the hyphenated
        // ones.
        QTest::newRow("underscore and encoding") << QStringList{"fr_CA.UTF-8"} << "fr";
        QTest::newRow("upper case") << QStringList{"GL-ES"} << "gl";
        // Both Hebrew entries, the old code and the one with a script part, are passed over as
        // unsupported, and the search goes on to Spanish.
        QTest::newRow("Hebrew under its old code") << QStringList{"iw-IL", "he-Hebr-IL", "es-ES"} << "es";
    }
    void systemLocale() {
        QFETCH(QStringList, languages);
        QFETCH(QString, expected);
        system = languages;
        QCOMPARE(AppLocale::systemLocale(), expected);
    }

    // Canonical form has nothing to do with support: "he", "id" and "yi" are returned although the
    // interface has no such language. Turning an unsupported code into English is left to
    // resolve().
    void canonicalCodesUseTheIanaTable_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("canonical");
        // Two steps show in one row: the region goes, "iw-IL" to "iw", and the outdated code is
        // replaced, "iw" to "he".
        QTest::newRow("iw-IL") << "iw-IL"
                               << "he";
        QTest::newRow("in_ID") << "in_ID"
                               << "id";
        QTest::newRow("ji") << "ji"
                            << "yi";
        QTest::newRow("jw") << "jw"
                            << "jv";
        QTest::newRow("mo") << "mo"
                            << "ro";
        QTest::newRow("three letters") << "aam"
                                       << "aas";
        QTest::newRow("current code untouched") << "he"
                                                << "he";
        QTest::newRow("region dropped") << "pt-BR"
                                        << "pt";
        // Surrounding blanks, upper case and the underscore are handled together: " DE_de " ends
        // as "de".
        QTest::newRow("blanks and case") << " DE_de "
                                         << "de";
    }
    void canonicalCodesUseTheIanaTable() {
        QFETCH(QString, locale);
        QFETCH(QString, canonical);
        QCOMPARE(AppLocale::canonicalCode(locale), canonical);
    }

    // resolve() gives a usable language for any input here, falling back to "en", while
    // isSupported() tells whether the input itself matched. For "ja" they answer "en" and false.
    void resolveAndSupport_data() {
        QTest::addColumn<QString>("locale"); // "<absent>" for none
        QTest::addColumn<QString>("resolved");
        QTest::addColumn<bool>("supported");
        QTest::newRow("absent") << "<absent>"
                                << "en" << false;
        QTest::newRow("Japanese") << "ja"
                                  << "en" << false;
        QTest::newRow("Brazilian") << "pt-BR"
                                   << "pt" << true;
        QTest::newRow("upper-case French") << "FR"
                                           << "fr" << true;
        QTest::newRow("Galician") << "gl_ES"
                                  << "gl" << true;
        QTest::newRow("empty") << ""
                               << "en" << false;
    }
    void resolveAndSupport() {
        QFETCH(QString, locale);
        QFETCH(QString, resolved);
        QFETCH(bool, supported);
        // A QString column can't hold an absent value, so the marker text is turned into nullopt
        // here. An empty string stays a present value and has its own row.
        const auto opt = locale == "<absent>" ? std::nullopt : std::optional<QString>(locale);
        QCOMPARE(AppLocale::resolve(opt), resolved);
        // isSupported() is asked only when there is a code, so the "supported" column of the
        // "absent" row is never compared.
        if (opt) QCOMPARE(AppLocale::isSupported(*opt), supported);
    }

    void savedChoice_data() {
        QTest::addColumn<QVariant>("stored"); // invalid = nothing stored
        QTest::addColumn<QString>("loaded");  // "<absent>" for none
        QTest::newRow("nothing") << QVariant() << "<absent>";
        // A QVariant holding an empty QString is still valid, so this row really writes an empty
        // value, unlike the row above, which writes nothing.
        QTest::newRow("empty text") << QVariant(QString()) << "<absent>";
        QTest::newRow("unsupported") << QVariant(QStringLiteral("ja")) << "<absent>";
        QTest::newRow("wrong type") << QVariant(true) << "<absent>";
        QTest::newRow("German") << QVariant(QStringLiteral("de")) << "de";
    }
    void savedChoice() {
        QFETCH(QVariant, stored);
        QFETCH(QString, loaded);
        // The value goes straight into the preferences, past AppLocale::save(), so that load()
        // meets contents such as "ja" or a boolean and has to reject them.
        if (stored.isValid()) tp->prefs->setValue("app_locale_code", stored);
        QCOMPARE(AppLocale::load().value_or("<absent>"), loaded);
        // Without a usable saved choice the answer is "en"; init() left the system list empty, so
        // no system language plays a part in these rows.
        QCOMPARE(AppLocale::acceptLanguage(), loaded == "<absent>" ? QStringLiteral("en") : loaded);
    }

    // The region is dropped before writing, so later reads find a plain language code: "pt-BR" is
    // stored as "pt".
    void saveStoresTheCanonicalCode() {
        AppLocale::save("pt-BR");
        QCOMPARE(tp->prefs->getString("app_locale_code"), std::optional<QString>("pt"));
    }

    // --- LocaleController ------------------------------------------------------

    void startsWithTheSystemLanguageUntilOneIsPicked() {
        system = {"pt-BR", "en-US"};
        LocaleController c;
        QStringList told;
        // Listening starts before init(), so the first language the controller settles on is
        // recorded as well. That is why the list already holds "pt" right after init().
        auto sub = c.listen([&told](const QString &l) { told.append(l); });
        c.init();
        QCOMPARE(c.locale(), QStringLiteral("pt"));
        QVERIFY(c.followSystem());
        QCOMPARE(told, QStringList{"pt"});

        // Following the system: a new first language is taken, nothing saved.
        system = {"fr-FR"};
        c.onSystemLocalesChanged();
        QCOMPARE(c.locale(), QStringLiteral("fr"));
        // The same language in another region changes nothing.
        system = {"fr-BE"};
        c.onSystemLocalesChanged();
        QCOMPARE(told, (QStringList{"pt", "fr"}));
        // Following must leave no trace in the preferences: a stored code counts as a pick at the
        // next start, and the system would then be ignored.
        QVERIFY(!tp->prefs->contains("app_locale_code"));
    }

    void pickingTheCurrentLanguageSavesItSilently() {
        system = {"es-ES"};
        LocaleController c;
        c.init();
        // Here the listener is added after init(), so the initial "es" is not recorded and the
        // list shows only what setLocale() causes.
        QStringList told;
        auto sub = c.listen([&told](const QString &l) { told.append(l); });
        // Picking the language already in use changes nothing on screen, so listeners hear
        // nothing, yet it must be saved and must end the following of the system. Skipping the
        // call as a no-op would lose the user's choice.
        c.setLocale("es");
        QCOMPARE(tp->prefs->getString("app_locale_code"), std::optional<QString>("es"));
        QVERIFY(!c.followSystem());
        QCOMPARE(told, QStringList());

        // A real change is announced once, and the listeners, the controller and the preferences
        // all get "de" without the region.
        c.setLocale("de-CH");
        QCOMPARE(c.locale(), QStringLiteral("de"));
        QCOMPARE(told, QStringList{"de"});
        QCOMPARE(tp->prefs->getString("app_locale_code"), std::optional<QString>("de"));
    }

    void afterAPickTheSystemIsIgnoredAlsoAfterARestart() {
        system = {"en-US"};
        {
            // The block destroys the first controller before the second is made, so the pick can
            // reach the second only through the preferences.
            LocaleController c;
            c.init();
            c.setLocale("gl");
            system = {"fr-FR"};
            c.onSystemLocalesChanged();
            QCOMPARE(c.locale(), QStringLiteral("gl"));
        }
        LocaleController restarted; // same preferences store: a new run
        QStringList told;
        auto sub = restarted.listen([&told](const QString &l) { told.append(l); });
        restarted.init();
        QCOMPARE(restarted.locale(), QStringLiteral("gl"));
        QVERIFY(!restarted.followSystem());
        system = {"de-DE"};
        restarted.onSystemLocalesChanged();
        QCOMPARE(restarted.locale(), QStringLiteral("gl"));
        // One entry: init() announced the saved "gl", and the ignored system change added nothing.
        QCOMPARE(told, QStringList{"gl"});
    }

    void savedCodeNoLongerSupportedFollowsTheSystem() {
        // AppLocale::load() treats "ja" as no choice, as the savedChoice rows show, so the
        // controller starts as if nobody had picked and takes French from the system.
        tp->prefs->setString("app_locale_code", "ja");
        system = {"fr-FR"};
        LocaleController c;
        c.init();
        QCOMPARE(c.locale(), QStringLiteral("fr"));
        QVERIFY(c.followSystem());
    }

    // --- I18nDelegate and I18n -------------------------------------------------

    void lookups_data() {
        // The rows depend on the small files made by writeTranslations(); changing a text there
        // means changing the expected value here.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en plain") << "en"
                                  << "common.ok"
                                  << "OK";
        QTest::newRow("de own text") << "de"
                                     << "common.ok"
                                     << "Gut";
        QTest::newRow("de missing key falls back to English") << "de"
                                                              << "common.only_en"
                                                              << "English only";
        // A JSON null counts as a missing entry, so the search moves on to the English file.
        QTest::newRow("de null falls back to English") << "de"
                                                       << "common.cancel"
                                                       << "Cancel";
        // Unlike null, a number stops the search. English does have "Count" under this key, but
        // the German 3 is found first and isn't a text, so the key itself is returned.
        QTest::newRow("de number is not a text: the key") << "de"
                                                          << "common.count"
                                                          << "common.count";
        QTest::newRow("gl own text") << "gl"
                                     << "common.ok"
                                     << "Aceptar";
        QTest::newRow("gl falls back to Portuguese") << "gl"
                                                     << "common.only_pt"
                                                     << "Só em português";
        // Galician has one fallback, Portuguese. The key exists in en.json, but neither gl.json
        // nor pt.json has it, so the key comes back.
        QTest::newRow("gl does not consult English") << "gl"
                                                     << "common.only_en"
                                                     << "common.only_en";
        QTest::newRow("object key gives the key") << "en"
                                                  << "common"
                                                  << "common";
        // The path reaches the text "OK" with one part still to go. A text has no members, so this
        // is treated as not found.
        QTest::newRow("path through a text") << "en"
                                             << "common.ok.more"
                                             << "common.ok.more";
        QTest::newRow("missing everywhere") << "en"
                                            << "nope.none"
                                            << "nope.none";
        QTest::newRow("empty key") << "en"
                                   << ""
                                   << "";
        QTest::newRow("deep key") << "en"
                                  << "a.b.c.d"
                                  << "deep";
        QTest::newRow("pt region and case") << "PT-br"
                                            << "common.ok"
                                            << "Certo";
        QTest::newRow("unsupported language: English") << "ja"
                                                       << "common.ok"
                                                       << "OK";
        // The code becomes "he", for which the folder has no file, and loading ends up with
        // English instead of failing.
        QTest::newRow("old Hebrew code, no file: English") << "iw-IL"
                                                           << "common.ok"
                                                           << "OK";
    }
    void lookups() {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        writeTranslations(dir.path());
        // Each row loads from its own temporary folder, which is deleted with its contents when
        // dir goes out of scope.
        const I18n i18n = I18nDelegate(dir.path() + "/").load(language);
        QCOMPARE(i18n.t(key), expected);
    }

    void brokenOrMissingFilesGiveEnglish_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QByteArray>("content"); // empty = file removed
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("pt missing") << "pt" << QByteArray() << "common.ok"
                                    << "OK";
        QTest::newRow("pt malformed") << "pt" << QByteArray("{\"common\": ") << "common.ok"
                                      << "OK";
        // This is valid JSON but not an object, so it has to be rejected by its type and not by
        // the parser.
        QTest::newRow("pt is a list") << "pt" << QByteArray("[1, 2]") << "common.ok"
                                      << "OK";
        // Galician without its Portuguese fallback falls back to English.
        QTest::newRow("gl, pt missing") << "gl" << QByteArray() << "common.only_en"
                                        << "English only";
        // The Galician file has this text itself, so the broken Portuguese file makes no
        // difference.
        QTest::newRow("gl, pt malformed: own text") << "gl" << QByteArray("nope") << "common.ok"
                                                    << "Aceptar";
    }
    void brokenOrMissingFilesGiveEnglish() {
        QFETCH(QString, language);
        QFETCH(QByteArray, content);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        writeTranslations(dir.path());
        // The content always replaces pt.json, whatever language the row loads. For Portuguese
        // that damages the main file, for Galician only its fallback. The other files stay intact,
        // so a difference from lookups() comes from pt.json alone.
        if (content.isEmpty())
            QVERIFY(QFile::remove(dir.path() + "/pt.json"));
        else
            writeLocaleFile(dir.path() + "/pt.json", content);
        QCOMPARE(I18nDelegate(dir.path() + "/").load(language).t(key), expected);
    }

    void placeholders_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<Values>("values");
        QTest::addColumn<QString>("expected");
        QTest::newRow("repeated placeholder") << "greet" << Values{{"name", "Ana"}} << "Hola Ana, adiós Ana";
        // Values that match nothing are ignored, and placeholders without a value stay visible in
        // the text.
        QTest::newRow("unknown names leave the text")
            << "greet" << Values{{"other", "x"}} << "Hola {name}, adiós {name}";
        // Order matters: "{a} and {b}" first becomes "{b} and {b}" and then "2 and 2". A value
        // that contains a placeholder is therefore filled in by a later pair, which is why the
        // values are a list and not a map.
        QTest::newRow("applied one after another")
            << "chain" << Values{{"a", "{b}"}, {"b", "2"}} << "2 and 2";
        QTest::newRow("missing key") << "none.here" << Values{{"name", "Ana"}} << "none.here";
    }
    void placeholders() {
        QFETCH(QString, key);
        QFETCH(Values, values);
        QFETCH(QString, expected);
        // Built straight from JSON objects, so neither files nor the delegate's choice of fallback
        // can affect the result.
        const I18n i18n(QJsonObject{{"greet", "Hola {name}, adiós {name}"}, {"chain", "{a} and {b}"}},
                        QJsonObject(), "es");
        QCOMPARE(i18n.tf(key, values), expected);
    }

    // Counts take the form of the language the text comes from: "1 client",
    // never "1 clients"; French says "0 client"; a Galician text missing
    // its forms takes Portuguese's with Portuguese's rule; a plain text
    // serves every count; a broken set of forms falls back to "other" or
    // the key.
    void plurals_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en 1") << "en"
                              << "clients" << 1 << "1 client";
        QTest::newRow("en 0") << "en"
                              << "clients" << 0 << "0 clients";
        QTest::newRow("en 2") << "en"
                              << "clients" << 2 << "2 clients";
        QTest::newRow("es 1") << "es"
                              << "clients" << 1 << "1 cliente";
        QTest::newRow("es 0") << "es"
                              << "clients" << 0 << "0 clientes";
        QTest::newRow("de 1") << "de"
                              << "clients" << 1 << "1 Client";
        // Zero is singular in French but plural in the English, Spanish and Portuguese rows, so
        // the form can't be chosen by comparing the count with 1 for every language.
        QTest::newRow("fr 0") << "fr"
                              << "clients" << 0 << "0 client";
        QTest::newRow("fr 1") << "fr"
                              << "clients" << 1 << "1 client";
        QTest::newRow("fr 2") << "fr"
                              << "clients" << 2 << "2 clients";
        QTest::newRow("pt 0") << "pt"
                              << "clients" << 0 << "0 clientes";
        QTest::newRow("pt 1") << "pt"
                              << "clients" << 1 << "1 cliente";
        QTest::newRow("gl own forms") << "gl"
                                      << "clients" << 1 << "1 cliente";
        // gl.json has no "apps", so the set comes from Portuguese, and 1 selects its "one" form.
        QTest::newRow("gl without forms: Portuguese") << "gl"
                                                      << "apps" << 1 << "1 aplicação";
        QTest::newRow("de without forms: English") << "de"
                                                   << "apps" << 3 << "3 apps";
        QTest::newRow("plain text for every count") << "en"
                                                    << "plain" << 1 << "1 items";
        // English puts 1 in the category "one", which this set lacks, so "other" serves: "1
        // things".
        QTest::newRow("no form for the category: other") << "en"
                                                         << "onlyOther" << 1 << "1 things";
        // The only form is a number and there is no "other" to fall back on, so the lookup ends
        // with the key.
        QTest::newRow("no usable form: the key") << "en"
                                                 << "broken" << 1 << "broken";
        QTest::newRow("missing key") << "en"
                                     << "none" << 1 << "none";
        // A count ending in 1 is still plural in English. The digits appear without separators
        // because the test passes the number as ready-made text.
        QTest::newRow("large count") << "en"
                                     << "clients" << 1000001 << "1000001 clients";
    }
    void plurals() {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(int, count);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        // The forms contain accented letters, so they are read explicitly as UTF-8.
        auto forms = [](const char *one, const char *other) {
            return QJsonObject{{"one", QString::fromUtf8(one)}, {"other", QString::fromUtf8(other)}};
        };
        // The irregular entries "plain", "onlyOther" and "broken" exist only in English, so their
        // rows load "en".
        const QJsonObject en{{"clients", forms("{n} client", "{n} clients")},
                             {"apps", forms("{n} app", "{n} apps")},
                             {"plain", "{n} items"},
                             {"onlyOther", QJsonObject{{"other", "{n} things"}}},
                             {"broken", QJsonObject{{"one", 1}}}};
        // German and Galician have no "apps"; adding it to either would stop its fallback row from
        // testing the fallback.
        const QMap<QString, QJsonObject> files{{"en", en},
                                               {"es", {{"clients", forms("{n} cliente", "{n} clientes")}}},
                                               {"de", {{"clients", forms("{n} Client", "{n} Clients")}}},
                                               {"fr", {{"clients", forms("{n} client", "{n} clients")}}},
                                               {"pt",
                                                {{"clients", forms("{n} cliente", "{n} clientes")},
                                                 {"apps", forms("{n} aplicação", "{n} aplicações")}}},
                                               {"gl", {{"clients", forms("{n} cliente", "{n} clientes")}}}};
        for (auto it = files.begin(); it != files.end(); ++it)
            writeLocaleFile(dir.path() + "/" + it.key() + ".json", QJsonDocument(it.value()).toJson());
        const I18n i18n = I18nDelegate(dir.path() + "/").load(language);
        // The count only selects the form. The number shown comes from the value list, so it has
        // to be passed a second time as "n".
        QCOMPARE(i18n.tp(key, count, {{"n", QString::number(count)}}), expected);
    }

    // The shipped texts that show a count.
    void packagedCounts_data() {
        // These rows compare the shipped wording exactly, so rewording one of these texts means
        // updating its row.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en one client") << "en"
                                       << "quelta.clients.total_count" << 1 << "1 client";
        QTest::newRow("en two clients") << "en"
                                        << "quelta.clients.total_count" << 2 << "2 clients";
        QTest::newRow("es one connected") << "es"
                                          << "quelta.clients.connected_count" << 1 << "1 conectado";
        QTest::newRow("fr zero connected") << "fr"
                                           << "quelta.clients.connected_count" << 0 << "0 connecté";
        QTest::newRow("de one app") << "de"
                                    << "quelta.settings.header.pill_apps" << 1 << "1 App";
    }
    void packagedCounts() {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(int, count);
        QFETCH(QString, expected);
        const QString n = QString::number(count);
        // The number is passed under both names, so a text may use {n} or {count}; a name the text
        // doesn't contain has no effect.
        QCOMPARE(I18nDelegate().load(language).tp(key, count, {{"n", n}, {"count", n}}), expected);
    }

    void packagedFilesLoad() {
        for (const QString &lang : AppLocale::supported()) {
            const I18n i18n = I18nDelegate().load(lang);
            // Guards against a supported language silently being loaded as another one.
            QCOMPARE(i18n.locale(), lang);
            // t() returns the key when it finds nothing, so a result that differs from the key
            // proves a text was found, though it may come from the fallback file.
            QVERIFY2(i18n.t("notifications.quelta_broken_title") != "notifications.quelta_broken_title",
                     qPrintable(lang));
        }
        QCOMPARE(I18nDelegate().load("en").t("notifications.quelta_broken_title"),
                 QStringLiteral("Quelta — Tunnel down"));
    }

private:
    // The gaps are as important as the texts: "only_en" is just in English and "only_pt" just in
    // Portuguese, German has a null and a number, and Galician has a single text. Filling a gap
    // would make a fallback row pass without any fallback.
    static void writeTranslations(const QString &dir) {
        writeLocaleFile(dir + "/en.json",
                        R"({"common": {"ok": "OK", "cancel": "Cancel", "only_en": "English only",
                                       "count": "Count"}, "a": {"b": {"c": {"d": "deep"}}}})");
        writeLocaleFile(dir + "/de.json", R"({"common": {"ok": "Gut", "cancel": null, "count": 3}})");
        writeLocaleFile(dir + "/gl.json", R"({"common": {"ok": "Aceptar"}})");
        // The accented letters are written as UTF-8 bytes, which needs an ordinary literal because
        // raw ones keep backslashes as they are. A hex escape takes in every hex digit that
        // follows it; here a blank and an "s" end them.
        writeLocaleFile(dir + "/pt.json",
                        "{\"common\": {\"ok\": \"Certo\", \"only_pt\": \"S\xc3\xb3 em portugu\xc3\xaas\"}}");
    }

    // Created in init() and destroyed in cleanup(), so it exists only while a test runs. Its
    // preferences are the ones AppLocale and the controllers read and write.
    std::unique_ptr<TestPlatform> tp;
    // Assigning here notifies nobody. A running controller notices the new list only when the test
    // calls onSystemLocalesChanged().
    QStringList system;
};

// Runs with a QCoreApplication, so no display is needed. The class is declared in a .cpp file, so
// its generated .moc has to be included after it.
QTEST_GUILESS_MAIN(I18nLocaleTest)
#include "i18n_locale_test.moc"

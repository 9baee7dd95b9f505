// The translation loader on a damaged or hostile language file (the input,
// as the Spanish file beside a fixed English one): lookups by dotted key and
// placeholder filling must always give a text.
#include "support/fuzz_target.h"

#include "i18n/i18n.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>

QUELTA_FUZZ_TARGET(i18n) {
    const QString dir = fuzz::scratchDir() + QStringLiteral("/i18n/");
    static const bool ready = [&dir] {
        QDir().mkpath(dir);
        QFile en(dir + QStringLiteral("en.json"));
        return en.open(QIODevice::WriteOnly) &&
               en.write(R"({"login":{"title":"Sign in","welcome":"Hello {name}"},"ok":"OK"})") > 0;
    }();
    QUELTA_FUZZ_CHECK(ready, dir);
    {
        QFile es(dir + QStringLiteral("es.json"));
        if (!es.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        es.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    }
    const I18n i18n = I18nDelegate(dir).load(QStringLiteral("es"));
    QStringList keys{QStringLiteral("login.title"), QStringLiteral("login.welcome"),
                     QStringLiteral("ok"),          QStringLiteral("login"),
                     QStringLiteral("."),           QString()};
    // The file's own keys, one and two levels deep.
    for (auto it = i18n.primary().begin(); it != i18n.primary().end() && keys.size() < 64; ++it) {
        keys.append(it.key());
        const QJsonObject inner = it.value().toObject();
        for (auto jt = inner.begin(); jt != inner.end() && keys.size() < 64; ++jt)
            keys.append(it.key() + QLatin1Char('.') + jt.key());
    }
    for (const QString &key : keys) {
        (void)i18n.t(key);
        (void)i18n.tf(key, {{QStringLiteral("name"), QStringLiteral("{name}")}});
    }
    return 0;
}

// Deep-merges translation fragments into one JSON file.
// usage: quelta-i18n-merge OUT FRAGMENT...
// Fails (exit 1) on a fragment that is not a JSON object, and on a key that
// two fragments define with different values, so a clash is caught at build
// time rather than seen by a user.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>

static bool merge(QJsonObject &into, const QJsonObject &from, const QString &prefix, const QString &file) {
    for (auto it = from.begin(); it != from.end(); ++it) {
        const QString key = prefix.isEmpty() ? it.key() : prefix + QLatin1Char('.') + it.key();
        if (!into.contains(it.key())) {
            into.insert(it.key(), it.value());
            continue;
        }
        QJsonValue existing = into.value(it.key());
        if (existing.isObject() && it.value().isObject()) {
            QJsonObject sub = existing.toObject();
            if (!merge(sub, it.value().toObject(), key, file)) return false;
            into.insert(it.key(), sub);
        } else if (existing != it.value()) {
            std::fprintf(stderr, "i18n: key '%s' defined twice (again in %s)\n", qPrintable(key),
                         qPrintable(file));
            return false;
        }
    }
    return true;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quelta-i18n-merge OUT FRAGMENT...\n");
        return 2;
    }
    QJsonObject result;
    for (int i = 2; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "i18n: cannot read %s\n", argv[i]);
            return 1;
        }
        QJsonParseError err{};
        const auto doc = QJsonDocument::fromJson(f.readAll(), &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject()) {
            std::fprintf(stderr, "i18n: %s is not a JSON object (%s)\n", argv[i],
                         qPrintable(err.errorString()));
            return 1;
        }
        if (!merge(result, doc.object(), QString(), path)) return 1;
    }
    QSaveFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly)) return 1;
    out.write(QJsonDocument(result).toJson(QJsonDocument::Indented));
    return out.commit() ? 0 : 1;
}

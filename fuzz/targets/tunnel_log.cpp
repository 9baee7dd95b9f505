// The tunnel log as loaded from the preferences: a list of JSON texts, one
// per entry (the input's pieces between NUL bytes), any of them damaged.
// Every loaded entry must read back the same from the text it is stored as
// from then on, and the log comes out newest first.
#include "support/client_platform.h"
#include "support/fuzz_target.h"

#include "tunnel/veldra_logger.h"

#include <QCoreApplication>
#include <QJsonDocument>

QUELTA_FUZZ_TARGET(tunnel_log) {
    auto &prefs = fuzz::memoryPrefs();
    QStringList stored;
    for (const QByteArray &piece : fuzz::bytes(data, size).split('\0'))
        stored.append(QString::fromUtf8(piece));
    prefs.setStringList(VeldraLogger::storageKey, stored);
    VeldraLogger::resetForTests();
    (void)VeldraLogger::ensureInitialized();
    const QList<VeldraLogEntry> entries = VeldraLogger::entries();
    QUELTA_FUZZ_CHECK(entries.size() <= stored.size(), QString());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const VeldraLogEntry &e = entries[i];
        if (i > 0) QUELTA_FUZZ_CHECK(!(entries[i - 1].timestamp < e.timestamp), e.toJson());
        const QString text = e.toJson();
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
        QUELTA_FUZZ_CHECK(doc.isObject(), text);
        VeldraLogEntry again = VeldraLogEntry::fromJson(doc.object());
        // Times outside the years a log can hold are replaced by the time of
        // reading; everything else must survive unchanged.
        const int year = e.timestamp.date().year();
        if (year < 1970 || year > 9999) {
            again.timestamp = e.timestamp;
            again.timestampMicros = e.timestampMicros;
        }
        // Compared as stored (UTF-8): a lone surrogate in a text becomes a
        // replacement character on the first save, which is fine.
        QUELTA_FUZZ_CHECK(again.toJson().toUtf8() == text.toUtf8(),
                          text + QStringLiteral(" read back as ") + again.toJson());
    }
    // The logger tells its listeners on a later turn of the event loop.
    QCoreApplication::processEvents();
    return 0;
}

/*
 * Keeps this computer's connection marks as integers in the preferences store, going to the store
 * on each call instead of caching. The per-client marks share one key prefix, so readAll can
 * rebuild the map by scanning the keys, and clearOthersConnected works from that map. The active
 * client sits under a separate key, and neither kind of write touches the other, so a caller that
 * changes one has to keep the other in step.
 */
#include "quelta/quelta_local_conn_store.h"

#include "core/preferences_store.h"
#include "platform/platform.h"
#include "quelta/quelta_records.h"

const QString QueltaLocalConnStore::markPrefix = QStringLiteral("quelta_conn_%1_").arg(QueltaDevice::id);
const QString QueltaLocalConnStore::activeKey =
    QStringLiteral("quelta_active_client_%1").arg(QueltaDevice::id);
const QString QueltaLocalConnStore::lastKey = QStringLiteral("quelta_last_client_%1").arg(QueltaDevice::id);
const QString QueltaLocalConnStore::autoReconnectKey = QStringLiteral("quelta_auto_reconnect");

QString QueltaLocalConnStore::_key(qint64 clientId) {
    return markPrefix + QString::number(clientId);
}

QCoro::Task<QMap<qint64, bool>> QueltaLocalConnStore::readAll() {
    QMap<qint64, bool> out;
    PreferencesStore &prefs = Platform::prefs();
    for (const QString &key : prefs.keys()) {
        if (!key.startsWith(markPrefix)) continue;
        bool ok = false;
        // What follows the prefix must be a whole decimal number: "quelta_conn_15_42" gives 42,
        // while a key with other text there is skipped.
        const qint64 id = key.mid(markPrefix.size()).toLongLong(&ok, 10);
        if (!ok) continue;
        const auto v = prefs.getInt(key);
        if (!v) continue;
        out.insert(id, *v == 1);
    }
    co_return out;
}

QCoro::Task<void> QueltaLocalConnStore::set(qint64 clientId, std::optional<bool> value) {
    if (!value)
        Platform::prefs().remove(_key(clientId));
    else
        Platform::prefs().setInt(_key(clientId), *value ? 1 : 0);
    co_return;
}

QCoro::Task<void> QueltaLocalConnStore::clearOthersConnected(qint64 clientId) {
    // The loop runs over a snapshot, so the writes below cannot disturb it. Marks already at 0 are
    // not written again.
    const QMap<qint64, bool> all = co_await readAll();
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        if (it.key() != clientId && it.value()) Platform::prefs().setInt(_key(it.key()), 0);
}

QCoro::Task<void> QueltaLocalConnStore::setActiveClientId(std::optional<qint64> clientId) {
    if (clientId)
        Platform::prefs().setInt(activeKey, *clientId);
    else
        Platform::prefs().remove(activeKey);
    co_return;
}

QCoro::Task<std::optional<qint64>> QueltaLocalConnStore::getActiveClientId() {
    co_return Platform::prefs().getInt(activeKey);
}

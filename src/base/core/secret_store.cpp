/*
 * A hash in memory behind the asynchronous interface: no body waits for anything, and the two
 * flags make calls fail on request.
 */
#include "core/secret_store.h"

QCoro::Task<std::optional<QString>> MemorySecretStore::read(QString key) {
    ++reads;
    auto it = values.constFind(key);
    if (it == values.constEnd()) co_return std::nullopt;
    co_return *it;
}

QCoro::Task<bool> MemorySecretStore::write(QString key, QString value) {
    if (failWrites) co_return false;
    values.insert(key, value);
    co_return true;
}

QCoro::Task<bool> MemorySecretStore::remove(QString key) {
    // Removing an absent key succeeds too.
    if (failWrites || failRemoves) co_return false;
    values.remove(key);
    co_return true;
}

#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <optional>

// Protected per-user storage for secrets (session tokens, saved tunnel
// configurations). Never falls back to writing a secret in clear.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Absent when nothing is stored (or the store cannot be read).
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // False when the secret could not be stored.
    virtual QCoro::Task<bool> write(QString key, QString value) = 0;
    virtual QCoro::Task<bool> remove(QString key) = 0;
    // True when the protected storage failed and secrets live in memory for
    // this run: an absent secret then says nothing about the storage.
    virtual bool usingMemoryFallback() const { return false; }
};

class MemorySecretStore : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    QCoro::Task<bool> remove(QString key) override;

    QHash<QString, QString> values;
    bool failWrites = false;
    bool failRemoves = false; // as a keyring that keeps an entry
    int reads = 0;            // how often the store was asked
};

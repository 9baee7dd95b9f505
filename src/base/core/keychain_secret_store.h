#pragma once

#include "core/secret_store.h"

#include <functional>

// Secrets in the desktop keyring (Secret Service on Linux, Credential Store on
// Windows) through QtKeychain. When the keyring is unavailable (no session
// bus, no secrets service, locked, timed out) the secret is kept in memory for
// this run only and a warning is reported once: the session then ends with
// the program, which is better than a token in a clear-text file.
class KeychainSecretStore : public SecretStore {
public:
    using WarningSink = std::function<void(const QString &)>;
    explicit KeychainSecretStore(QString service, WarningSink warn = {});

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    // True only when the keyring confirmed the entry is gone (or never was);
    // false when it failed or did not answer, also in the memory fallback.
    QCoro::Task<bool> remove(QString key) override;

    // True once the keyring failed and the store fell back to memory.
    bool usingMemoryFallback() const override { return m_fallback; }

private:
    void fallBack(const QString &why);

    QString m_service;
    WarningSink m_warn;
    bool m_fallback = false;
    MemorySecretStore m_memory;
};

#include "core/keychain_secret_store.h"

#include "core/durations.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

KeychainSecretStore::KeychainSecretStore(QString service, WarningSink warn)
    : m_service(std::move(service)), m_warn(std::move(warn)) {}

void KeychainSecretStore::fallBack(const QString &why) {
    if (!m_fallback && m_warn)
        m_warn(QStringLiteral("keyring unavailable (%1): secrets are kept in memory for this run only")
                   .arg(why));
    m_fallback = true;
}

namespace {
// Runs one keychain job with a bound. Absent error text = success; "not found"
// is reported separately because it is an answer, not a failure.
struct JobOutcome {
    bool finished = false;
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    QString value;
};

QCoro::Task<JobOutcome> runJob(QKeychain::Job *job) {
    std::unique_ptr<QKeychain::Job> owned(job);
    job->setAutoDelete(false);
    job->start();
    JobOutcome out;
    auto done = co_await qCoro(job, &QKeychain::Job::finished, Durations::get().keychainJob);
    if (!done) {
        // The keyring still holds a callback into the job: deleting it now
        // would crash when the keyring answers late. It frees itself then.
        owned.release()->setAutoDelete(true);
        co_return out; // timed out
    }
    out.finished = true;
    out.error = job->error();
    out.errorText = job->errorString();
    if (auto read = qobject_cast<QKeychain::ReadPasswordJob *>(job)) out.value = read->textData();
    co_return out;
}
} // namespace

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString key) {
    if (m_fallback) co_return co_await m_memory.read(key);
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    const JobOutcome out = co_await runJob(job);
    if (!out.finished) {
        fallBack(QStringLiteral("timeout"));
        co_return co_await m_memory.read(key);
    }
    if (out.error == QKeychain::EntryNotFound) co_return std::nullopt;
    if (out.error != QKeychain::NoError) {
        fallBack(out.errorText);
        co_return co_await m_memory.read(key);
    }
    co_return out.value;
}

QCoro::Task<bool> KeychainSecretStore::write(QString key, QString value) {
    if (m_fallback) co_return co_await m_memory.write(key, value);
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    const JobOutcome out = co_await runJob(job);
    if (!out.finished || out.error != QKeychain::NoError) {
        fallBack(out.finished ? out.errorText : QStringLiteral("timeout"));
        co_return co_await m_memory.write(key, value);
    }
    co_return true;
}

QCoro::Task<bool> KeychainSecretStore::remove(QString key) {
    co_await m_memory.remove(key);
    // Even when this run keeps its secrets in memory, the keyring may still
    // hold an entry of an earlier run (or of before the fallback): signing out
    // must remove it, or the next start signs the user back in. Success only
    // when the keyring confirms that the entry is gone.
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    const JobOutcome out = co_await runJob(job);
    if (!out.finished) {
        fallBack(QStringLiteral("timeout"));
        co_return false;
    }
    if (out.error == QKeychain::NoError || out.error == QKeychain::EntryNotFound) co_return true;
    fallBack(out.errorText);
    co_return false;
}

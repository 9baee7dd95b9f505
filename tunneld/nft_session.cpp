/*
 * Runs nftables commands in this process through one libnftables context that the session owns.
 * run() commits a script, check() is run() with the context's dry-run flag raised, and list()
 * returns the text a command prints. Each of them reports failure at once when the context could
 * not be created.
 */
#include "nft_session.h"

#include <QList>

#include <nftables/libnftables.h>

namespace tunneld {

NftSession::NftSession() {
    m_ctx = nft_ctx_new(NFT_CTX_DEFAULT);
    if (!m_ctx) return;
    // Answers and errors are kept in the context instead of going to the
    // helper's own stdout/stderr.
    nft_ctx_buffer_output(m_ctx);
    nft_ctx_buffer_error(m_ctx);
}

NftSession::~NftSession() {
    if (m_ctx) nft_ctx_free(m_ctx);
}

std::optional<QString> NftSession::run(const QByteArray &script) {
    if (!m_ctx) return QStringLiteral("nftables could not be initialised");
    const int rc = nft_run_cmd_from_buffer(m_ctx, script.constData());
    // Reading the buffers also empties them for the next transaction.
    nft_ctx_get_output_buffer(m_ctx);
    // The text is copied out here because the buffer belongs to the context.
    const QByteArray err = QByteArray(nft_ctx_get_error_buffer(m_ctx)).trimmed();
    if (rc == 0) return std::nullopt;
    const QByteArray first = err.split('\n').value(0).left(200);
    return QStringLiteral("nftables refused the firewall%1")
        .arg(first.isEmpty() ? QString() : QStringLiteral(": ") + QString::fromUtf8(first));
}

std::optional<QByteArray> NftSession::list(const QByteArray &command) {
    if (!m_ctx) return std::nullopt;
    const int rc = nft_run_cmd_from_buffer(m_ctx, command.constData());
    const QByteArray out(nft_ctx_get_output_buffer(m_ctx));
    nft_ctx_get_error_buffer(m_ctx);
    if (rc != 0) return std::nullopt;
    return out;
}

std::optional<QString> NftSession::check(const QByteArray &script) {
    if (!m_ctx) return QStringLiteral("nftables could not be initialised");
    // The flag stays set on the context, so it is lowered again after run(); otherwise later
    // scripts would be checked and never applied.
    nft_ctx_set_dry_run(m_ctx, true);
    auto result = run(script);
    nft_ctx_set_dry_run(m_ctx, false);
    return result;
}

} // namespace tunneld

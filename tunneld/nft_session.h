#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

struct nft_ctx;

namespace tunneld {

// Firewall transactions run inside the helper through libnftables, the
// library the nft program is built on. Starting nft for every change cost a
// connect about 80 ms on a loaded machine (a process, its libraries, its
// netlink cache); in process a script is parsed and committed in a few.
// Each script is still one kernel transaction: it applies whole or not at all.
class NftSession {
public:
    NftSession();
    ~NftSession();
    NftSession(const NftSession &) = delete;
    NftSession &operator=(const NftSession &) = delete;

    // Runs `script` (nft syntax) as one transaction; on failure the first
    // line of nftables' own error text.
    std::optional<QString> run(const QByteArray &script);
    // Parses and checks `script` against the kernel without changing
    // anything (the first real transaction then finds nftables ready).
    std::optional<QString> check(const QByteArray &script);
    // Runs a listing command; its output, or nothing when nftables refuses
    // it (the table or chain does not exist).
    std::optional<QByteArray> list(const QByteArray &command);

private:
    nft_ctx *m_ctx = nullptr;
};

} // namespace tunneld

/*
 * Makes and checks X25519 key pairs in the Base64 form WireGuard uses, with OpenSSL doing the
 * curve arithmetic. Both ways to a public key go through publicOf(), which throws on failure;
 * generate() passes that on, while publicFromPrivate() turns it into an empty result.
 */
#include "wg_keys.h"

#include <QByteArray>

#include <openssl/evp.h>

#include <stdexcept>

namespace devserver {

namespace {
constexpr size_t kKeyLen = 32;

// Only borrows the key: callers free it, also when this throws.
QString publicOf(EVP_PKEY *key) {
    unsigned char pub[kKeyLen];
    size_t len = sizeof pub;
    if (EVP_PKEY_get_raw_public_key(key, pub, &len) != 1 || len != kKeyLen)
        throw std::runtime_error("X25519: cannot read the public key");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(pub), kKeyLen).toBase64());
}
} // namespace

namespace wgkeys {

WgKeyPair generate() {
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    if (!key) throw std::runtime_error("X25519: key generation failed");
    unsigned char priv[kKeyLen];
    size_t len = sizeof priv;
    WgKeyPair pair;
    try {
        if (EVP_PKEY_get_raw_private_key(key, priv, &len) != 1 || len != kKeyLen)
            throw std::runtime_error("X25519: cannot read the private key");
        pair.privateKey =
            QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(priv), kKeyLen).toBase64());
        pair.publicKey = publicOf(key);
    } catch (...) {
        // The raw private bytes are wiped and the key freed on both ways out, as neither cleans up
        // after itself.
        OPENSSL_cleanse(priv, sizeof priv);
        EVP_PKEY_free(key);
        throw;
    }
    OPENSSL_cleanse(priv, sizeof priv);
    EVP_PKEY_free(key);
    return pair;
}

std::optional<QString> publicFromPrivate(const QString &privateKey) {
    if (!isValidKey(privateKey)) return std::nullopt;
    QByteArray raw = QByteArray::fromBase64(privateKey.toLatin1());
    EVP_PKEY *key = EVP_PKEY_new_raw_private_key(
        EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char *>(raw.constData()), kKeyLen);
    // OpenSSL holds its own copy by now, so the decoded bytes can be wiped before the result is
    // even tested.
    OPENSSL_cleanse(raw.data(), size_t(raw.size()));
    if (!key) return std::nullopt;
    QString pub;
    try {
        pub = publicOf(key);
    } catch (...) {
        EVP_PKEY_free(key);
        return std::nullopt;
    }
    EVP_PKEY_free(key);
    return pub;
}

bool isValidKey(const QString &key) {
    // 32 bytes always encode to 44 characters: ten groups of three bytes give 40, and the last two
    // bytes give three more and one "=".
    if (key.size() != 44 || !key.endsWith(QLatin1Char('='))) return false;
    // isLetterOrNumber() also accepts letters such as "é", hence the extra test for ASCII.
    for (QChar c : key.left(43))
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('+') && c != QLatin1Char('/'))
            return false;
    return QByteArray::fromBase64(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors).size() ==
           int(kKeyLen);
}

} // namespace wgkeys

} // namespace devserver

#pragma once

#include <QString>

#include <optional>

namespace devserver {

// A WireGuard key pair (Curve25519), both keys in WireGuard's base64 form.
struct WgKeyPair {
    QString privateKey;
    QString publicKey;
};

namespace wgkeys {
// A fresh key pair from OpenSSL's X25519 (a few microseconds; tests make many).
WgKeyPair generate();
// The public key of a base64 private key, or nothing when it is not one.
std::optional<QString> publicFromPrivate(const QString &privateKey);
// True for the base64 text of exactly 32 bytes.
bool isValidKey(const QString &key);
} // namespace wgkeys

} // namespace devserver

#pragma once

#include <QByteArray>
#include <QString>

// Writes files that hold a secret (a WireGuard private key): readable and
// writable by the owner only from the first byte on, and atomically — the
// text goes to a new file beside the target, is synced, and then takes the
// target's name, so a crash leaves either the old file or the whole new one,
// and an existing file with wider permissions is replaced, not rewritten.
namespace PrivateFile {
// False with a reason in `error` (no secret in it) when any step fails; the
// half-written file is removed then.
bool write(const QString &path, const QByteArray &data, QString *error = nullptr);
} // namespace PrivateFile

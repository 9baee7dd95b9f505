#pragma once

#include <QByteArray>
#include <QString>

namespace tunneld {

// Replaces `path` by a file (owner-only) that holds `bytes`: the bytes go to
// PATH.new, which is then renamed over PATH, so a reader, or a helper killed
// in the middle, finds the old text or the new one, never half of it. There
// is no fsync: it is for files that describe what only lives in the running
// kernel (see TunnelManager::writeStateFile). False on any failure, and then
// PATH is as it was.
bool replaceFile(const QString &path, const QByteArray &bytes);

} // namespace tunneld

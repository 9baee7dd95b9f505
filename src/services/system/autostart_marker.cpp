/*
 * Finds the marker in the user's runtime folder and judges it by kind, owner and age, all read
 * before the file is removed.
 */
#include "system/autostart_marker.h"

#include "core/durations.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace AutostartMarker {

QString defaultPath() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) return {};
    return dir + QLatin1Char('/') + kFileName;
}

bool take(const QString &path, std::optional<uint> owner) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one; the second test lets such a link be
    // removed too.
    if (!info.exists() && !info.isSymLink()) return false;
    const uint me = owner.value_or(::getuid());
    const qint64 age = info.lastModified().msecsTo(QDateTime::currentDateTime());
    // A slightly future time is accepted: an age of -400 ms passes, -1500 ms does not.
    const bool believed = !info.isSymLink() && info.isFile() && info.ownerId() == me && age >= -1000 &&
                          age <= Durations::get().autostartMarkerFresh.count();
    // One-shot: the next start by the user must show the window.
    QFile::remove(path);
    return believed;
}

} // namespace AutostartMarker

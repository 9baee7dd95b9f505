#pragma once

#include <QString>

#include <optional>

// The word of the autostart launcher (packaging/linux/quelta-autostart): it
// leaves an empty file in the user's runtime folder just before it starts
// the client, so the client knows it was started with the system and may
// wait in the tray. The client takes the marker once, at start: it is
// deleted whatever it says, and believed only when it is a plain file of
// the user's own, no older than `Durations::autostartMarkerFresh` (an old
// one was left by a start that never got this far, a foreign one by someone
// else).
namespace AutostartMarker {
// Must match the launcher's marker_name.
inline const QString kFileName = QStringLiteral("net.quelta.Quelta.autostart");

// <runtime folder>/net.quelta.Quelta.autostart; empty when the system has
// no runtime folder for the user.
QString defaultPath();

// True when the marker at `path` was fresh and the user's (uid `owner`;
// empty: the calling process's). The marker is gone afterwards.
bool take(const QString &path, std::optional<uint> owner = std::nullopt);
} // namespace AutostartMarker

#pragma once

#include <QString>

// The file name a client's configuration is saved under: its comment made
// safe, else its VPN name, else "wireguard". The phone apps and wg-quick take
// the file name (without ".conf") as the tunnel's name and accept only
// letters, digits and "_=+.-", at most 15 of them: accents are taken off
// ("Móvil de Ana" → "Movil_de_Ana"), any other character becomes "_", and
// the result is cut to 15. Always ends in ".conf".
namespace QueltaConfFileName {
QString make(const QString &comment, const QString &clientName);
} // namespace QueltaConfFileName

/*
 * Turns a network kind into a fixed lower-case word.
 */
#include "platform/connectivity_watcher.h"

QString networkKindName(NetworkKind k) {
    switch (k) {
    case NetworkKind::none:
        return QStringLiteral("none");
    case NetworkKind::wifi:
        return QStringLiteral("wifi");
    case NetworkKind::ethernet:
        return QStringLiteral("ethernet");
    case NetworkKind::mobile:
        return QStringLiteral("mobile");
    case NetworkKind::vpn:
        return QStringLiteral("vpn");
    case NetworkKind::bluetooth:
        return QStringLiteral("bluetooth");
    case NetworkKind::other:
        return QStringLiteral("other");
    }
    // The switch has no default, so compilers can warn about an enumerator without a case; values
    // outside the enumeration end here.
    return QStringLiteral("other");
}

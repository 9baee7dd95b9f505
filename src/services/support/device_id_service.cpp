/*
 * Returns the identifier saved in the preferences, or makes a lower-case UUID without braces and
 * saves it before returning.
 */
#include "support/device_id_service.h"

#include "core/preferences_store.h"
#include "platform/platform.h"

#include <QUuid>

QString DeviceIdService::getDeviceId() {
    auto &prefs = Platform::prefs();
    if (auto stored = prefs.getString(prefKey)) return *stored;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    prefs.setString(prefKey, id);
    return id;
}

#pragma once

#include <QString>

// The installation's stable random identifier (a version-4 UUID), made on
// first use and never changed afterwards; sign-out keeps it.
class DeviceIdService {
public:
    static inline const QString prefKey = QStringLiteral("veldra_device_id_v1");
    static QString getDeviceId();
};

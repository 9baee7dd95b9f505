#pragma once

#include <QString>

// What the client tells about itself and the machine.
class SystemInfo {
public:
    virtual ~SystemInfo() = default;
    // The word the back end gets as the client's platform: "windows" on
    // Windows, "linux" on Linux (never "windows" from a Linux client).
    virtual QString platformWord() const;
    virtual QString osVersion() const;
    // The version number without the build number (for instance 1.4.2).
    virtual QString appVersion() const;
    virtual QString buildNumber() const;
    virtual QString packageName() const;
    virtual QString executablePath() const;
    virtual QString executableDir() const;
};

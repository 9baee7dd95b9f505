#pragma once

#include <QString>

struct AppVersionInfo {
    QString version; // without the build number, e.g. 1.4.2
};

// The installed version, read once and kept for the run.
class AppUpdateService {
public:
    static AppVersionInfo getVersion(bool force = false);
    static int readsForTests();
    static void resetForTests();
};

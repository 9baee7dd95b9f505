/*
 * Keeps the platform's version in a file-wide cache; a forced call reads it again and replaces the
 * cached value, and a counter tells tests how many real reads happened.
 */
#include "system/app_update_service.h"

#include "platform/platform.h"
#include "platform/system_info.h"

#include <optional>

namespace {
std::optional<AppVersionInfo> g_cached;
int g_reads = 0;
} // namespace

AppVersionInfo AppUpdateService::getVersion(bool force) {
    if (g_cached && !force) return *g_cached;
    ++g_reads;
    g_cached = AppVersionInfo{Platform::system().appVersion()};
    return *g_cached;
}

int AppUpdateService::readsForTests() {
    return g_reads;
}

void AppUpdateService::resetForTests() {
    g_cached.reset();
    g_reads = 0;
}

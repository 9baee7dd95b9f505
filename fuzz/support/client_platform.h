#pragma once
// The client's registry with in-memory stores, for targets whose parsers
// write what they read into the preferences (the session's flags, the
// tunnel log). Installed on first use; `prefs()` is the live store.

#include "core/preferences_store.h"
#include "core/secret_store.h"
#include "platform/platform.h"

#include <memory>

namespace fuzz {

inline MemoryPreferencesStore &memoryPrefs() {
    static const std::shared_ptr<MemoryPreferencesStore> prefs = [] {
        auto p = std::make_shared<MemoryPreferencesStore>();
        Platform::Parts parts;
        parts.settings = std::make_shared<AppSettings>();
        parts.prefs = p;
        parts.secrets = std::make_shared<MemorySecretStore>();
        Platform::install(parts);
        return p;
    }();
    return *prefs;
}

} // namespace fuzz

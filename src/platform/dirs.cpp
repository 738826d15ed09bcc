/*
 * Computes the per-user paths afresh on each call; nothing here creates the folders.
 */
#include "platform/dirs.h"

#include <glib.h>

#include "config/manifest.h"

namespace tivli::platform::dirs {

namespace fs = std::filesystem;

// Before `::` lookup ignores functions, so config::kIdentifier still names the namespace.
fs::path config() { return fs::path(g_get_user_config_dir()) / config::kIdentifier; }
fs::path state() { return fs::path(g_get_user_state_dir()) / config::kIdentifier; }
fs::path cache() { return fs::path(g_get_user_cache_dir()) / config::kIdentifier; }
// Shared by all applications, hence no identifier in the path.
fs::path autostart() { return fs::path(g_get_user_config_dir()) / "autostart"; }
fs::path window_state_file() { return config() / ".window-state.json"; }

}  // namespace tivli::platform::dirs

/*
 * Resolves the per-user folders through GLib's XDG lookups; nothing is cached, and only runtime()
 * may create a folder.
 */
#include "shell/gtk/dirs.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "config/manifest.h"

namespace tivli::gtkshell::dirs {

namespace fs = std::filesystem;

fs::path config() { return fs::path(g_get_user_config_dir()) / config::kIdentifier; }
fs::path state() { return fs::path(g_get_user_state_dir()) / config::kIdentifier; }
fs::path cache() { return fs::path(g_get_user_cache_dir()) / config::kIdentifier; }
fs::path autostart() { return fs::path(g_get_user_config_dir()) / "autostart"; }

fs::path runtime() {
  const char* env = g_getenv("XDG_RUNTIME_DIR");
  if (env && *env && g_file_test(env, G_FILE_TEST_IS_DIR)) return env;
  // No runtime dir (a bare session): a folder only this user can enter.
  fs::path dir = fs::path(g_get_tmp_dir()) / ("tivli-" + std::to_string(getuid()));
  // The result is ignored because the folder may exist from an earlier run; the lstat check
  // decides.
  mkdir(dir.c_str(), 0700);
  struct stat st {};
  // lstat does not follow a symbolic link, so a link under this name is refused.
  if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()) {
    chmod(dir.c_str(), 0700);
    return dir;
  }
  return g_get_tmp_dir();
}

}  // namespace tivli::gtkshell::dirs

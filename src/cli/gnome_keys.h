// GNOME custom keyboard shortcuts that run the command-line actions: the way to Quick Ask,
// screenshot-to-chat and the main window on a desktop that offers no global shortcuts to apps.
// Entries are the settings daemon's own (`custom-keybindings`); ours are recognised by their
// path, so removing never touches the user's other shortcuts.
#pragma once

#include <gio/gio.h>

#include <string>
#include <string_view>
#include <vector>

#include "state/state.h"
#include "util/result.h"

namespace tivli::cli::gnome {

inline constexpr const char* kMediaKeysSchema = "org.gnome.settings-daemon.plugins.media-keys";
inline constexpr const char* kCustomSchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
inline constexpr const char* kListKey = "custom-keybindings";
inline constexpr std::string_view kPathBase = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";
inline constexpr std::string_view kOwnPrefix = "tivli-";

// "CmdOrCtrl+Shift+Space" -> "<Control><Shift>space": the settings' shortcut strings in the
// form GNOME binds. An error for what GNOME cannot bind as one key.
Result<std::string> binding_from_accelerator(std::string_view accelerator);

struct Binding {
  std::string path;  // kPathBase + "tivli-<action>/"
  std::string name;
  std::string command;
  std::string binding;
  bool operator==(const Binding&) const = default;
};

// The entries for the three shortcut settings (an empty setting binds nothing), each running
// `program` with its action option. Fails, naming the setting, when one cannot be bound.
Result<std::vector<Binding>> bindings_for(const Settings& settings, std::string_view program);

bool is_ours(std::string_view path);
// The list GNOME keeps with our entries replaced by `ours`; the user's entries stay in order.
std::vector<std::string> with_ours(const std::vector<std::string>& current, const std::vector<std::string>& ours);

// Where the entries live: the default schemas and backend (dconf) unless a test gives its own.
struct Store {
  GSettingsSchemaSource* schemas = nullptr;  // null: g_settings_schema_source_get_default()
  GSettingsBackend* backend = nullptr;       // null: the default backend
};

// Error text "... kullanılamıyor: ..." when the settings daemon's schemas are not installed.
Result<void> available(const Store& store = {});

// The path to put in the entries for the program at `exe` (what /proc/self/exe names): once a
// package upgrade has replaced the file, the link reads "<path> (deleted)" while the new
// program sits at <path>. Error text when no program is there.
Result<std::string> installed_program(std::string_view exe);

// Writes our three entries (replacing earlier ones of ours), running `program` (checked with
// installed_program; empty: this executable).
Result<void> add_gnome_shortcuts(const Settings& settings, const Store& store = {}, std::string program = {});

enum class Installed {
  None,     // no entry of ours
  Current,  // exactly the entries add_gnome_shortcuts would write now
  Stale,    // entries of ours, but for other keys or another program path
};
Installed installed_state(const Settings& settings, std::string_view program, const Store& store = {});
// Removes every entry of ours, leaving the user's own.
Result<void> remove_gnome_shortcuts(const Store& store = {});

}  // namespace tivli::cli::gnome

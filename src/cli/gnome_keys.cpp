/*
 * Turns the shortcut settings into GNOME custom keybindings, and detects and removes them again.
 * One table links each setting to its path, label and action; bindings_for builds the entries from
 * it both for writing and for comparing with what is stored. An entry lives in two places, its
 * path in GNOME's list and its values under that path, so adding and removing deal with both.
 * Ownership is decided by path alone.
 */
#include "cli/gnome_keys.h"

#include <unistd.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <utility>

#include "accelerator/accelerator.h"
#include "cli/cli.h"

namespace tivli::cli::gnome {

namespace {

std::string quoted_program(std::string_view program) {
  // An empty program is not plain, so it becomes a quoted empty word instead of vanishing from the
  // command. The cast matters because isalnum is undefined for negative values, which UTF-8 bytes
  // can be as plain char.
  const bool plain = !program.empty() && std::all_of(program.begin(), program.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("/._+-").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(program);
  // The daemon runs the command as a desktop entry's Exec line: field codes ("%f") are expanded
  // first, so a literal "%" is "%%"; then it is split as a shell would.
  std::string out = "'";
  // A single quote has to close the quoting, add an escaped quote and reopen: /opt/it's 5% becomes
  // '/opt/it'\''s 5%%'.
  for (char c : program) {
    if (c == '\'')
      out += "'\\''";
    else if (c == '%')
      out += "%%";
    else
      out += c;
  }
  return out + "'";
}

// One row per shortcut: `setting` points at the Settings member holding the keys, `field` names it
// in errors, and `id` becomes the end of the entry's path.
struct Entry {
  const std::string Settings::*setting;
  std::string_view field;
  std::string_view id;
  std::string_view name;
  Action action;
};

const std::array<Entry, 3>& entries() {
  static const std::array<Entry, 3> list = {{
      {&Settings::quick_shortcut, "quick_shortcut", "quick-ask", "Tivli: Hızlı Sor", Action::QuickAsk},
      {&Settings::screenshot_shortcut, "screenshot_shortcut", "screenshot", "Tivli: Ekran görüntüsünü sohbete ekle",
       Action::Screenshot},
      {&Settings::toggle_shortcut, "toggle_shortcut", "toggle", "Tivli: Ana pencereyi göster/gizle", Action::Toggle},
  }};
  return list;
}

// Empty when no listed option has this action.
std::string_view option_of(Action a) {
  for (const auto& info : actions())
    if (info.action == a) return info.option;
  return {};
}

std::string unavailable(const std::string& why) { return "GNOME özel klavye kısayolları kullanılamıyor: " + why; }

// The two schemas, or why not. The caller unrefs both.
Result<std::pair<GSettingsSchema*, GSettingsSchema*>> schemas(const Store& store) {
  GSettingsSchemaSource* source = store.schemas ? store.schemas : g_settings_schema_source_get_default();
  if (!source) return fail(unavailable("ayar şemaları yok"));
  // Looked up by hand because GSettings aborts the process on a schema or key that is not
  // installed; a lookup merely gives null. TRUE searches the parent sources as well.
  GSettingsSchema* list = g_settings_schema_source_lookup(source, kMediaKeysSchema, TRUE);
  GSettingsSchema* custom = g_settings_schema_source_lookup(source, kCustomSchema, TRUE);
  if (!list || !custom || !g_settings_schema_has_key(list, kListKey)) {
    // Either lookup may have succeeded alone, and its reference must be dropped before failing.
    if (list) g_settings_schema_unref(list);
    if (custom) g_settings_schema_unref(custom);
    return fail(unavailable(std::string(kMediaKeysSchema) + " şeması kurulu değil"));
  }
  return std::make_pair(list, custom);
}

std::vector<std::string> read_list(GSettings* s) {
  std::vector<std::string> out;
  gchar** v = g_settings_get_strv(s, kListKey);
  for (gchar** p = v; p && *p; ++p) out.emplace_back(*p);
  g_strfreev(v);
  return out;
}

// The array borrows the strings of `paths` and needs the closing null. False means that the key is
// not writable.
bool write_list(GSettings* s, const std::vector<std::string>& paths) {
  std::vector<const gchar*> v;
  for (const auto& p : paths) v.push_back(p.c_str());
  v.push_back(nullptr);
  return g_settings_set_strv(s, kListKey, v.data());
}

// Empty when the link cannot be read, which installed_program then refuses.
std::string running_program() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

}  // namespace

Result<std::string> binding_from_accelerator(std::string_view accelerator) {
  const auto parsed = shortcuts::parse_accelerator(accelerator, shortcuts::Use::Global);
  if (!parsed) return parsed.failure();
  // GNOME's bindings name keys by keysym, as GTK accelerators do.
  const auto sym = shortcuts::keysym_name(parsed->key);
  if (!sym) return fail("\"" + parsed->key + "\" tuşu GNOME kısayolu olarak bağlanamaz");
  std::string out;
  // The modifiers come out in this fixed order however the setting spells them. installed_state
  // compares the text literally, so another order would make existing entries look stale.
  const uint8_t m = parsed->mods;
  if (m & shortcuts::kCtrl) out += "<Control>";
  if (m & shortcuts::kAlt) out += "<Alt>";
  if (m & shortcuts::kShift) out += "<Shift>";
  if (m & shortcuts::kSuper) out += "<Super>";
  return out + *sym;
}

Result<std::vector<Binding>> bindings_for(const Settings& settings, std::string_view program) {
  std::vector<Binding> out;
  for (const auto& e : entries()) {
    const std::string& text = settings.*(e.setting);
    if (text.empty()) continue;
    auto binding = binding_from_accelerator(text);
    // One shortcut that cannot be bound fails the whole set, so callers never receive part of it.
    if (!binding) return fail(std::string(e.field) + ": " + binding.error());
    // For the id "quick-ask" the path is kPathBase followed by "tivli-quick-ask/". The final slash
    // is required, as GSettings rejects a path without one.
    out.push_back({std::string(kPathBase) + std::string(kOwnPrefix) + std::string(e.id) + "/", std::string(e.name),
                   quoted_program(program) + " " + std::string(option_of(e.action)), *binding});
  }
  return out;
}

bool is_ours(std::string_view path) {
  // substr clamps its length, so a shorter path just compares unequal. This test must come first:
  // past it the path is at least as long as kPathBase, and the substr below cannot throw.
  if (path.substr(0, kPathBase.size()) != kPathBase) return false;
  return path.substr(kPathBase.size(), kOwnPrefix.size()) == kOwnPrefix;
}

// Repeated user paths collapse to their first place: a list of A, ours, A, B with a new Q gives A,
// B, Q.
std::vector<std::string> with_ours(const std::vector<std::string>& current, const std::vector<std::string>& ours) {
  std::vector<std::string> out;
  for (const auto& p : current)
    if (!is_ours(p) && std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  for (const auto& p : ours) out.push_back(p);
  return out;
}

// Checks only that the schemas are installed; it reads and writes no settings.
Result<void> available(const Store& store) {
  auto s = schemas(store);
  if (!s) return s.failure();
  g_settings_schema_unref(s->first);
  g_settings_schema_unref(s->second);
  return ok();
}

namespace {

// Every entry of ours in the list: its keys reset, so no stale binding lingers in dconf.
void reset_ours(const std::vector<std::string>& paths, GSettingsSchema* custom, GSettingsBackend* backend) {
  // Works from the list as read, so the user's paths are skipped and values under unlisted paths
  // are not reached.
  for (const auto& p : paths) {
    if (!is_ours(p)) continue;
    GSettings* e = g_settings_new_full(custom, backend, p.c_str());
    for (const char* key : {"name", "command", "binding"}) g_settings_reset(e, key);
    g_object_unref(e);
  }
}

}  // namespace

Result<std::string> installed_program(std::string_view exe) {
  constexpr std::string_view kDeleted = " (deleted)";
  std::string path(exe);
  // "/usr/bin/x (deleted)" becomes "/usr/bin/x". The path must be longer than the suffix, so
  // stripping never leaves it empty.
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  if (path.empty() || path.front() != '/') return fail("programın yolu bilinmiyor: " + path);
  std::error_code ec;
  // Both tests are needed, since a directory can pass the X_OK check too.
  if (!std::filesystem::is_regular_file(path, ec) || access(path.c_str(), X_OK) != 0)
    return fail("program artık şurada değil: " + path);
  return path;
}

Result<void> add_gnome_shortcuts(const Settings& settings, const Store& store, std::string program) {
  auto s = schemas(store);
  if (!s) return s.failure();
  auto [list_schema, custom] = *s;
  // A key that runs nothing is worse than no key: refuse a program that is not there.
  auto path = installed_program(program.empty() ? running_program() : program);
  // Worked out before any setting is touched: a missing program or an unbindable key leaves the
  // existing entries as they were.
  auto bindings = path ? bindings_for(settings, *path) : Result<std::vector<Binding>>(path.failure());
  Result<void> result = ok();
  if (!bindings) {
    result = bindings.failure();
  } else {
    GSettings* list = g_settings_new_full(list_schema, store.backend, nullptr);
    const auto current = read_list(list);
    // Has to precede the writes, because new entries reuse the same paths and a later reset would
    // erase them. It also clears the entry of a shortcut whose setting is now empty.
    reset_ours(current, custom, store.backend);
    std::vector<std::string> ours;
    for (const auto& b : *bindings) {
      GSettings* e = g_settings_new_full(custom, store.backend, b.path.c_str());
      const bool written = g_settings_set_string(e, "name", b.name.c_str()) &&
                           g_settings_set_string(e, "command", b.command.c_str()) &&
                           g_settings_set_string(e, "binding", b.binding.c_str());
      g_object_unref(e);
      // Stopping here leaves `result` failed, so the list below is not rewritten.
      if (!written) {
        result = fail("GNOME kısayolu yazılamadı: " + b.name);
        break;
      }
      ours.push_back(b.path);
    }
    // Written last, so a newly listed path already has its name, command and keys.
    if (result && !write_list(list, with_ours(current, ours))) result = fail("GNOME kısayol listesi yazılamadı");
    // Writes to dconf are queued; without this wait a short-lived process could exit before they
    // are stored.
    g_settings_sync();
    g_object_unref(list);
  }
  g_settings_schema_unref(list_schema);
  g_settings_schema_unref(custom);
  return result;
}

Installed installed_state(const Settings& settings, std::string_view program, const Store& store) {
  auto s = schemas(store);
  if (!s) return Installed::None;
  auto [list_schema, custom] = *s;
  GSettings* list = g_settings_new_full(list_schema, store.backend, nullptr);
  std::vector<std::string> present;
  for (const auto& p : read_list(list))
    if (is_ours(p)) present.push_back(p);
  g_object_unref(list);
  Installed state = Installed::None;
  if (!present.empty()) {
    auto path = installed_program(program);
    // If the program is gone or a setting cannot be bound, there is nothing to match and the
    // entries count as Stale.
    auto wanted = path ? bindings_for(settings, *path) : Result<std::vector<Binding>>(path.failure());
    // Wanted paths are distinct, so equal counts plus finding each of them below proves that no
    // extra entry of ours is listed. With all settings empty, any entry left over is Stale.
    bool same = wanted && wanted->size() == present.size();
    for (size_t i = 0; same && i < wanted->size(); ++i) {
      const Binding& b = (*wanted)[i];
      if (std::find(present.begin(), present.end(), b.path) == present.end()) {
        same = false;
        break;
      }
      GSettings* e = g_settings_new_full(custom, store.backend, b.path.c_str());
      gchar* command = g_settings_get_string(e, "command");
      gchar* binding = g_settings_get_string(e, "binding");
      same = b.command == command && b.binding == binding;
      g_free(command);
      g_free(binding);
      g_object_unref(e);
    }
    state = same ? Installed::Current : Installed::Stale;
  }
  g_settings_schema_unref(list_schema);
  g_settings_schema_unref(custom);
  return state;
}

Result<void> remove_gnome_shortcuts(const Store& store) {
  auto s = schemas(store);
  if (!s) return s.failure();
  auto [list_schema, custom] = *s;
  GSettings* list = g_settings_new_full(list_schema, store.backend, nullptr);
  const auto current = read_list(list);
  reset_ours(current, custom, store.backend);
  // The outcome is kept until the sync and unrefs are done, so a failed write still releases
  // everything.
  const bool written = write_list(list, with_ours(current, {}));
  g_settings_sync();
  g_object_unref(list);
  g_settings_schema_unref(list_schema);
  g_settings_schema_unref(custom);
  if (!written) return fail("GNOME kısayol listesi yazılamadı");
  return ok();
}

}  // namespace tivli::cli::gnome

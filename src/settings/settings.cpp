/*
 * Moves the application's settings between memory, JSON text and settings.json, with one field
 * table driving both reading and writing. Loading is all or nothing: a file that cannot be read or
 * accepted in full gives default settings. Saving normalizes the server address, replaces the file
 * atomically, and only then updates the shared application state and registers the shortcuts
 * again.
 */
#include "settings/settings.h"

#include <array>
#include <fstream>
#include <iterator>
#include <unordered_set>
#include <vector>

#include "app/app.h"
#include "log/log.h"
#include "shortcuts/shortcuts.h"
#include "url/url.h"
#include "util/atomic_file.h"
#include "util/json_describe.h"
#include "util/text.h"

namespace tivli {
namespace {

using nlohmann::json;

enum class Kind { Text, Bool };

// The kind decides which member pointer is set; the other is null. Readers and writers follow the
// kind without a null check, so a row must pair them correctly.
struct Field {
  const char* name;
  Kind kind;
  std::string Settings::*text;
  bool Settings::*flag;
};

// Order matters: it is the key order of the written text and the meaning of each position in the
// array form. Moving a row changes how an array is read.
const std::array<Field, 9> kFields = {{
    {"server_url", Kind::Text, &Settings::server_url, nullptr},
    {"fallback_local", Kind::Bool, nullptr, &Settings::fallback_local},
    {"notifications", Kind::Bool, nullptr, &Settings::notifications},
    {"badge", Kind::Bool, nullptr, &Settings::badge},
    {"toggle_shortcut", Kind::Text, &Settings::toggle_shortcut, nullptr},
    {"quick_shortcut", Kind::Text, &Settings::quick_shortcut, nullptr},
    {"screenshot_shortcut", Kind::Text, &Settings::screenshot_shortcut, nullptr},
    {"auto_update", Kind::Bool, nullptr, &Settings::auto_update},
    {"close_to_tray", Kind::Bool, nullptr, &Settings::close_to_tray},
}};

// Types are not converted: the number 1 or the text "true" is refused for a flag. On failure the
// field keeps its earlier value.
Result<void> assign(Settings& s, const Field& f, const json& v) {
  if (f.kind == Kind::Text) {
    if (!v.is_string()) return fail(util::invalid_type(v, "a string"));
    s.*f.text = v.get<std::string>();
  } else {
    if (!v.is_boolean()) return fail(util::invalid_type(v, "a boolean"));
    s.*f.flag = v.get<bool>();
  }
  return ok();
}

// The ordered type keeps the table's order; plain json would sort the keys.
nlohmann::ordered_json to_ordered(const Settings& s) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& f : kFields) {
    if (f.kind == Kind::Text) {
      out[f.name] = s.*f.text;
    } else {
      out[f.name] = s.*f.flag;
    }
  }
  return out;
}

}  // namespace

// Missing fields keep their defaults and unknown keys are ignored, but an explicit null is a wrong
// type and fails the whole record. An array fills fields by position and may be short: ["x",
// false] sets server_url and fallback_local only.
Result<Settings> settings_from_json(const json& value) {
  Settings s;
  if (value.is_object()) {
    for (const auto& f : kFields) {
      const auto it = value.find(f.name);
      if (it == value.end()) continue;
      if (auto r = assign(s, f, *it); !r) return r.failure();
    }
    return s;
  }
  if (value.is_array()) {
    if (value.size() > kFields.size()) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    }
    for (size_t i = 0; i < value.size(); ++i) {
      if (auto r = assign(s, kFields[i], value[i]); !r) return r.failure();
    }
    return s;
  }
  return fail(util::invalid_type(value, "struct Settings"));
}

std::optional<Settings> parse_settings_file(std::string_view text) {
  if (!util::is_valid_utf8(text)) return std::nullopt;
  // Duplicate keys make the file invalid; the parser alone would keep the last one.
  // A set per open object: a file with many keys must not cost quadratic time at start-up.
  std::vector<std::unordered_set<std::string>> seen;
  bool duplicate = false;
  // The last set belongs to the innermost open object, so {"a":1,"b":{"a":2}} passes while
  // {"a":1,"a":2} raises the flag.
  const json::parser_callback_t cb = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: seen.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case json::parse_event_t::key: {
        if (!seen.empty() && parsed.is_string()) {
          if (!seen.back().insert(parsed.get_ref<const std::string&>()).second) duplicate = true;
        }
        break;
      }
      default: break;
    }
    // Returning false would only drop a value, not fail the parse, hence the separate flag.
    return true;
  };
  // The parser rejects anything but white space after the value.
  json value = json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  if (value.is_discarded() || duplicate) return std::nullopt;
  auto settings = settings_from_json(value);
  if (!settings) return std::nullopt;
  return std::move(*settings);
}

// Strings must be valid UTF-8, because dump throws on anything else.
std::string settings_file_text(const Settings& s) { return to_ordered(s).dump(2); }

std::string settings_json(const Settings& s) { return to_ordered(s).dump(); }

// Text that does not parse as an address is still returned, trimmed and with its scheme. A path
// other than "/" is left alone.
std::string normalize_server_url(std::string_view input) {
  std::string text = util::trim_unicode(input);
  if (text.empty()) return config::kDefaultServerUrl;
  if (text.rfind("http://", 0) != 0 && text.rfind("https://", 0) != 0) text = "https://" + text;
  const auto parsed = url::parse(text);
  if (parsed) {
    const std::string path = parsed->pathname();
    if ((path.empty() || path == "/") && text.back() != '/') {
      // The slash belongs to the path: put it before any query or fragment, never inside them.
      const size_t tail = parsed->query || parsed->fragment ? text.find_first_of("?#") : std::string::npos;
      // With a scheme in front, host?q=1 becomes host/?q=1, while host/?q=1 stays as it is.
      if (tail == std::string::npos) {
        text += '/';
      } else if (tail == 0 || text[tail - 1] != '/') {
        text.insert(tail, "/");
      }
    }
  }
  return text;
}

// Creates the directory even when only reading. A failure here is ignored and surfaces when the
// file is opened or written.
std::optional<std::filesystem::path> settings_path(App& app) {
  const auto dir = app.shell().config_dir();
  if (!dir) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  return *dir / "settings.json";
}

Settings load_settings(App& app) {
  const auto path = settings_path(app);
  if (!path) return Settings{};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return Settings{};
  std::error_code ec;
  // On Linux a directory can be opened as a stream, so a successful open does not prove there is a
  // file.
  if (!std::filesystem::is_regular_file(*path, ec)) return Settings{};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Settings{};
  return parse_settings_file(text).value_or(Settings{});
}

namespace {

// Temporary files of saves that were killed midway; saves run one at a time, so none is live.
void remove_stale_temporaries(const std::filesystem::path& path) {
  std::error_code ec;
  const std::string prefix = path.filename().string() + std::string(util::kAtomicTempInfix);
  // If the directory cannot be opened, the loop simply has no entries.
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace

// A failed write returns before the state and shortcuts change, so they still match the previous
// settings. Callers should keep the returned copy, which holds the normalized address.
Result<Settings> set_settings(App& app, Settings settings) {
  settings.server_url = normalize_server_url(settings.server_url);
  const auto path = settings_path(app);
  if (!path) return fail("ayar dizini bulunamadı");
  remove_stale_temporaries(*path);
  // 0666 less the umask: the mode a plain create would give.
  if (auto written = util::write_file_atomically(*path, settings_file_text(settings), 0666); !written) {
    return written.failure();
  }
  log_line(app, "ayarlar kaydedildi: " + settings.server_url);
  app.state().replace_settings(settings);
  shortcuts::register_shortcuts(app, settings);
  return settings;
}

}  // namespace tivli

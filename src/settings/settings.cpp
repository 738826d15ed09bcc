#include "settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <unordered_set>
#include <vector>

#include "app/app.h"
#include "log/log.h"
#include "shortcuts/shortcuts.h"
#include "url/url.h"
#include "util/json_describe.h"
#include "util/text.h"

namespace tivli {
namespace {

using nlohmann::json;

enum class Kind { Text, Bool };

struct Field {
  const char* name;
  Kind kind;
  std::string Settings::*text;
  bool Settings::*flag;
};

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

bool assign(Settings& s, const Field& f, const json& v, std::string* error) {
  if (f.kind == Kind::Text) {
    if (!v.is_string()) {
      *error = util::invalid_type(v, "a string");
      return false;
    }
    s.*f.text = v.get<std::string>();
  } else {
    if (!v.is_boolean()) {
      *error = util::invalid_type(v, "a boolean");
      return false;
    }
    s.*f.flag = v.get<bool>();
  }
  return true;
}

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

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace

std::optional<Settings> settings_from_json(const json& value, std::string* error) {
  std::string scratch;
  if (error == nullptr) error = &scratch;
  Settings s;
  if (value.is_object()) {
    for (const auto& f : kFields) {
      const auto it = value.find(f.name);
      if (it == value.end()) continue;
      if (!assign(s, f, *it, error)) return std::nullopt;
    }
    return s;
  }
  if (value.is_array()) {
    if (value.size() > kFields.size()) {
      *error = "invalid length " + std::to_string(value.size()) + ", expected fewer elements in array";
      return std::nullopt;
    }
    for (size_t i = 0; i < value.size(); ++i) {
      if (!assign(s, kFields[i], value[i], error)) return std::nullopt;
    }
    return s;
  }
  *error = util::invalid_type(value, "struct Settings");
  return std::nullopt;
}

std::optional<Settings> parse_settings_file(std::string_view text) {
  if (!util::is_valid_utf8(text)) return std::nullopt;
  // Duplicate keys make the file invalid; the parser alone would keep the last one.
  // A set per open object: a file with many keys must not cost quadratic time at start-up.
  std::vector<std::unordered_set<std::string>> seen;
  bool duplicate = false;
  const json::parser_callback_t cb = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case json::parse_event_t::key: {
        if (!seen.empty() && parsed.is_string()) {
          if (!seen.back().insert(parsed.get_ref<const std::string&>()).second) duplicate = true;
        }
        break;
      }
      default:
        break;
    }
    return true;
  };
  // The parser rejects anything but white space after the value.
  json value = json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  if (value.is_discarded() || duplicate) return std::nullopt;
  return settings_from_json(value, nullptr);
}

std::string settings_file_text(const Settings& s) { return to_ordered(s).dump(2); }

std::string settings_json(const Settings& s) { return to_ordered(s).dump(); }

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
      if (tail == std::string::npos) {
        text += '/';
      } else if (tail == 0 || text[tail - 1] != '/') {
        text.insert(tail, "/");
      }
    }
  }
  return text;
}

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
  if (!std::filesystem::is_regular_file(*path, ec)) return Settings{};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Settings{};
  return parse_settings_file(text).value_or(Settings{});
}

namespace {

// Temporary files of a save are named after the file they replace, plus this and six characters.
constexpr std::string_view kTempInfix = ".tmp-";

}  // namespace

std::optional<std::string> write_file_atomically(const std::filesystem::path& path,
                                                 std::string_view content) {
  // Created with the mode a plain create would give (0666 less the umask, which open applies),
  // so the process umask is never touched: another thread may be creating files meanwhile.
  std::string tmpl;
  int fd = -1;
  std::random_device random;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix(6, 'x');
    for (char& c : suffix) c = kChars[random() % (sizeof kChars - 1)];
    tmpl = path.string() + std::string(kTempInfix) + suffix;
    fd = ::open(tmpl.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno != EEXIST) return os_error_text(errno);
  }
  if (fd < 0) return os_error_text(EEXIST);
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(tmpl.c_str());
      return os_error_text(err);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    return os_error_text(err);
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    return os_error_text(err);
  }
  return std::nullopt;
}

namespace {

// Temporary files of saves that were killed midway; saves run one at a time, so none is live.
void remove_stale_temporaries(const std::filesystem::path& path) {
  std::error_code ec;
  const std::string prefix = path.filename().string() + std::string(kTempInfix);
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace

SaveResult set_settings(App& app, Settings settings) {
  settings.server_url = normalize_server_url(settings.server_url);
  const auto path = settings_path(app);
  if (!path) return {std::nullopt, "ayar dizini bulunamadı"};
  remove_stale_temporaries(*path);
  if (auto err = write_file_atomically(*path, settings_file_text(settings))) {
    return {std::nullopt, *err};
  }
  log_line(app, "ayarlar kaydedildi: " + settings.server_url);
  app.state().replace_settings(settings);
  shortcuts::register_shortcuts(app, settings);
  return {settings, {}};
}

}  // namespace tivli

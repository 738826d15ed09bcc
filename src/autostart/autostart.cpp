/*
 * Turns starting at login on and off by writing or deleting one desktop entry in the caller's
 * folder. That file is the only record of the choice: is_enabled() parses it afresh on each call,
 * so changes made by other programs are noticed. Text that does not parse as a desktop entry
 * counts as off.
 */
#include "autostart/autostart.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "config/manifest.h"
#include "util/atomic_file.h"

namespace tivli::autostart {

namespace fs = std::filesystem;

namespace {

// Characters that make the Exec key's reader split or expand an argument unless it is quoted.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// The string-value escapes every key's value goes through.
std::string escape_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  // Leading white space would be dropped by the reader.
  if (!out.empty() && out[0] == ' ') out.replace(0, 1, "\\s");
  return out;
}

// Strips spaces and tabs only. A blank line gives an empty view, which the parser skips before it
// looks at the first character.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Any other spelling gives nothing, which leaves the default to the caller, since the two keys
// read here have different ones.
std::optional<bool> boolean(std::string_view value) {
  if (value == "true" || value == "1") return true;
  if (value == "false" || value == "0") return false;
  return std::nullopt;
}

}  // namespace

fs::path entry_path(const fs::path& folder) { return folder / (std::string(config::kPackage) + ".desktop"); }

// Applies three layers in the reverse of the order a reader undoes them: quoting, doubling of
// percent signs, then the string escapes. For /opt/a $b the quoting gives "/opt/a \$b" and the
// last step doubles the backslash, giving "/opt/a \\$b".
std::string exec_argument(std::string_view arg) {
  std::string quoted;
  // An empty argument needs the quotes as well, or it would vanish from the command line.
  if (arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos) {
    quoted += '"';
    for (const char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  } else {
    quoted = arg;
  }
  std::string fields;
  for (const char c : quoted) {
    fields += c;
    // A single % starts a field code in Exec, so a literal one is doubled: 50% becomes 50%%.
    if (c == '%') fields += '%';
  }
  return escape_value(fields);
}

std::string entry_text(const std::string& executable) {
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += std::string("Name=") + config::kProductName + "\n";
  text += std::string("Comment=") + config::kDescription + "\n";
  // TryExec holds a bare path rather than a command line, so it gets the string escapes but
  // neither quotes nor doubled percent signs.
  text += "TryExec=" + escape_value(executable) + "\n";
  text += "Exec=" + exec_argument(executable) + "\n";
  // The icon is installed under the application id, as the desktop entry names it.
  text += std::string("Icon=") + config::kIdentifier + "\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

Result<void> enable(const fs::path& folder, const std::string& executable) {
  std::error_code ec;
  // A folder that already exists is not an error.
  fs::create_directories(folder, ec);
  if (ec) return fail("autostart klasörü oluşturulamadı: " + ec.message());
  // The new text has no Hidden key and sets the GNOME key to true, so enabling also undoes a
  // switch-off made inside the file.
  if (auto written = util::write_file_atomically(entry_path(folder), entry_text(executable), 0644); !written) {
    return fail("autostart girdisi yazılamadı: " + written.error());
  }
  return ok();
}

Result<void> disable(const fs::path& folder) {
  std::error_code ec;
  // Removing a missing file reports no error, so disabling twice succeeds.
  fs::remove(entry_path(folder), ec);
  if (ec) return fail("autostart girdisi silinemedi: " + ec.message());
  return ok();
}

bool is_enabled(const fs::path& folder) {
  std::ifstream in(entry_path(folder), std::ios::binary);
  if (!in) return false;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  // These starting values decide for an entry that mentions neither key: not hidden and enabled,
  // so it counts as on.
  bool in_entry = false, any_group = false, hidden = false, gnome_enabled = true;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack a newline; it then runs to the end of the text, and the next start
    // lies past it and ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string_view line = trim(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']') return false;
      any_group = true;
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    // Only the first = separates key from value, so a value may contain more of them.
    const size_t eq = line.find('=');
    // A line that is no key, or a key before any group: not a desktop entry a session would read.
    if (eq == std::string_view::npos || !any_group) return false;
    // Lines of other groups must still be well formed, but their keys are ignored.
    if (!in_entry) continue;
    const std::string_view key = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));
    // A repeated key overrides the earlier one, and an unreadable value falls back to the default:
    // Hidden=maybe means not hidden.
    if (key == "Hidden") hidden = boolean(value).value_or(false);
    if (key == "X-GNOME-Autostart-enabled") gnome_enabled = boolean(value).value_or(true);
  }
  return !hidden && gnome_enabled;
}

}  // namespace tivli::autostart

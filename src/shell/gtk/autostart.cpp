#include "shell/gtk/autostart.h"

#include <glib.h>

#include <fstream>
#include <system_error>

#include "config/manifest.h"
#include "shell/gtk/dirs.h"

namespace tivli::gtkshell::autostart {

namespace fs = std::filesystem;

fs::path entry_path() { return dirs::autostart() / (std::string(config::kPackage) + ".desktop"); }

namespace {
// Exec key quoting of the desktop entry format: double quotes, with ", `, $ and \ escaped.
std::string quote_exec(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
}  // namespace

std::string entry_text(const std::string& executable) {
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += std::string("Name=") + config::kProductName + "\n";
  text += std::string("Comment=") + config::kDescription + "\n";
  text += "Exec=" + quote_exec(executable) + "\n";
  text += std::string("Icon=") + config::kPackage + "\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

std::optional<std::string> enable(const std::string& executable) {
  std::error_code ec;
  fs::create_directories(dirs::autostart(), ec);
  if (ec) return "autostart klasörü oluşturulamadı: " + ec.message();
  fs::path path = entry_path();
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << entry_text(executable);
    if (!out.flush()) return "autostart girdisi yazılamadı: " + tmp.string();
  }
  fs::rename(tmp, path, ec);
  if (ec) return "autostart girdisi yazılamadı: " + ec.message();
  return std::nullopt;
}

std::optional<std::string> disable() {
  std::error_code ec;
  fs::remove(entry_path(), ec);
  if (ec) return "autostart girdisi silinemedi: " + ec.message();
  return std::nullopt;
}

bool is_enabled() {
  GKeyFile* kf = g_key_file_new();
  bool enabled = false;
  if (g_key_file_load_from_file(kf, entry_path().c_str(), G_KEY_FILE_NONE, nullptr)) {
    // A desktop session honours Hidden=true and a disabled GNOME flag as "off".
    enabled = !g_key_file_get_boolean(kf, "Desktop Entry", "Hidden", nullptr);
    GError* err = nullptr;
    gboolean gnome = g_key_file_get_boolean(kf, "Desktop Entry", "X-GNOME-Autostart-enabled", &err);
    if (!err && !gnome) enabled = false;
    g_clear_error(&err);
  }
  g_key_file_free(kf);
  return enabled;
}

}  // namespace tivli::gtkshell::autostart

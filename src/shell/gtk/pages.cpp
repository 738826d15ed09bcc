#include "shell/gtk/pages.h"

#ifdef TIVLI_HAVE_ASSETS
#include "assets/assets.h"
#else
#include <filesystem>
#include <fstream>
#include <sstream>
#endif

namespace tivli::gtkshell {

#ifdef TIVLI_HAVE_ASSETS

std::optional<ServedPage> serve_page(std::string_view path) {
  auto page = assets::find_page(path);
  if (!page) return std::nullopt;
  return ServedPage{std::string(page->body), std::string(page->mime)};
}

std::string fleet_bridge() { return std::string(assets::fleet_bridge_script()); }

#else
// Development fallback while the embedded bundle is not built: the page build's output on disk.
namespace {
namespace fs = std::filesystem;

std::optional<std::string> read(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string mime_of(const std::string& path) {
  auto ends = [&](std::string_view s) { return path.size() >= s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0; };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}
}  // namespace

std::optional<ServedPage> serve_page(std::string_view path) {
  std::string p(path);
  while (!p.empty() && p.front() == '/') p.erase(0, 1);
  if (p.find("..") != std::string::npos) p.clear();
  const fs::path root = TIVLI_UI_DIST;
  std::string candidates[] = {p.empty() ? "index.html" : p, p + ".html", p + "/index.html", "index.html"};
  for (const auto& c : candidates) {
    if (c.empty() || c.front() == '/') continue;
    if (auto body = read(root / c)) return ServedPage{*body, mime_of(c)};
  }
  return std::nullopt;
}

std::string fleet_bridge() { return read(TIVLI_FLEET_BRIDGE).value_or(""); }
#endif

}  // namespace tivli::gtkshell

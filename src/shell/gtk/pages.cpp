/*
 * Takes built-in pages and the bridge script from the assets module, passing a failed lookup on as
 * nullopt.
 */
#include "shell/gtk/pages.h"

#include "assets/assets.h"

namespace tivli::gtkshell {

std::optional<ServedPage> serve_page(std::string_view path) {
  auto page = assets::find_page(path);
  if (!page) return std::nullopt;
  return ServedPage{std::move(page.body), std::move(page.mime)};
}

std::string fleet_bridge() { return std::string(assets::fleet_bridge_script()); }

}  // namespace tivli::gtkshell

// The built-in pages as the app origin serves them, and the fleet bridge text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tivli::gtkshell {

struct ServedPage {
  std::string body;
  std::string mime;
};

// Looks the request path up with the app-origin fallbacks (as given, ".html", "/index.html",
// then "index.html"); nullopt only when not even the splash page exists.
std::optional<ServedPage> serve_page(std::string_view path);
std::string fleet_bridge();

}  // namespace tivli::gtkshell

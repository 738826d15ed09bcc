// Links of the application's URL scheme: tivli://host/path?query.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tivli {
class App;

struct DeepLink {
  std::string host;   // case-sensitive; empty when the link has none
  std::string path;   // the link's own path ("/abc"), without query or fragment
  std::string query;  // raw, without "?"
};

DeepLink parse_deep_link(std::string_view link);

void handle_deep_link(App& app, const std::vector<std::string>& urls);

}  // namespace tivli

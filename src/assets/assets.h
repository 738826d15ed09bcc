#pragma once
// The built-in pages (the page build's output) and the fleet bridge script,
// compiled into the executable. Bodies are stored Brotli-compressed and
// handed out decompressed.
#include <string>
#include <string_view>
#include <vector>

namespace tivli::assets {

struct Page {
  std::string body;  // decompressed bytes
  std::string mime;  // content type from the file name, e.g. "text/html"; text types are UTF-8
  std::string path;  // table key that answered, e.g. "/index.html"; empty when nothing did

  // Reads like an optional: a page was found.
  explicit operator bool() const { return !path.empty(); }
  const Page* operator->() const { return this; }
};

// App-origin lookup: the path as given, then + ".html", then + "/index.html",
// then "index.html" itself, so an unknown path shows the splash page. The
// empty path is "index.html"; the leading "/" is optional and a query or
// fragment is ignored. Empty Page only when the bundle holds no index.html.
Page find_page(std::string_view path);

// The fleet bridge script, unchanged (empty when the build had none).
std::string_view fleet_bridge_script();

// SHA-256 of each embedded script in content-security-policy form,
// "'sha256-<Base64>'" (quotes included), in path order.
std::vector<std::string> script_hashes();

// Every embedded path ("/index.html", "/assets/..."), sorted.
std::vector<std::string> paths();

}  // namespace tivli::assets

// The access policy: which window and which page address may use which permission.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tivli::policy {

inline constexpr std::string_view kAppScheme = "tivli-app";
inline constexpr std::string_view kAppOrigin = "tivli-app://localhost";

// A permission with an optional scope (URL patterns for the opener).
struct Grant {
  std::string permission;
  std::vector<std::string> allow;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  bool app_origin = false;
  std::vector<std::string> remote;  // origin patterns
  std::vector<Grant> grants;
  // Also covers the exact origin of the configured server address (set_server_address).
  bool server_origin = false;
};

// The capabilities compiled in from config/capabilities.
const std::vector<Capability>& capabilities();

bool is_app_origin(std::string_view address);

// The window a built-in page belongs to: "main" for the splash ("/", "/index.html", "/index"),
// "quick" and "settings" for theirs; "" for any other address, app-origin or not. An app page has
// the app's rights only in its own window, and the main window loads no other app page.
std::string_view app_page_window(std::string_view address);

// The origin a configured server address adds to the fleet origins: "scheme://host[:port]" for
// https, and for http only on a loopback host (127.0.0.0/8, localhost, [::1]); "" otherwise.
std::string server_origin(std::string_view server_url);

// The user's `server_url`, at start-up and after every save: its exact origin (never a wider
// pattern) is covered by the capabilities marked `server_origin`. Thread-safe.
void set_server_address(std::string_view server_url);

// Moves on each time set_server_address changes the added origin: a cache of decisions made at
// another value is out of date. Thread-safe.
uint64_t server_origin_generation();

// Does `pattern` ("https://app.tivli.example", ".../*", "https://*.tivli.example") cover `address`?
bool pattern_matches(std::string_view pattern, std::string_view address);

// May a page at `address` in window `label` use `permission`?
bool allowed(std::string_view label, std::string_view address, std::string_view permission);

// The opener: may this page open `target` with the system handler?
bool opener_allowed(std::string_view label, std::string_view address, std::string_view target);

// Is the address a fleet page (covered by the fleet capability's remote patterns or the configured
// server's origin) or app page?
bool is_fleet_or_app_page(std::string_view address);

}  // namespace tivli::policy

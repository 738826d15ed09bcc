// The access policy: which window and which page address may use which permission.
#pragma once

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
};

// The capabilities compiled in from config/capabilities.
const std::vector<Capability>& capabilities();

bool is_app_origin(std::string_view address);

// Does `pattern` ("https://app.tivli.example", ".../*", "https://*.tivli.example") cover `address`?
bool pattern_matches(std::string_view pattern, std::string_view address);

// May a page at `address` in window `label` use `permission`?
bool allowed(std::string_view label, std::string_view address, std::string_view permission);

// The opener: may this page open `target` with the system handler?
bool opener_allowed(std::string_view label, std::string_view address, std::string_view target);

// Is the address a fleet page (covered by the fleet capability's remote patterns) or app page?
bool is_fleet_or_app_page(std::string_view address);

}  // namespace tivli::policy

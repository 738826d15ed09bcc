/*
 * Decides what a page may do from three things: its window's label, its address and the
 * compiled-in capabilities. allowed and opener_allowed walk the capabilities, let covers pick
 * those that apply to the page, and then look through their grants. Rights only add up: one
 * matching grant is enough, none can take a right away, and an address that does not parse gets
 * nothing. The configured server's origin is the only state that changes; it sits behind a mutex,
 * with a counter that tells callers when earlier decisions are out of date.
 */
#include "policy/policy.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "url/url.h"

namespace tivli::policy {
namespace {

struct Pattern {
  std::string scheme;
  std::string host;  // "*" any, "*.d" any subdomain of d
  std::optional<std::string> port;
  std::string path;  // "" or "/" or "/*": any path
  bool scheme_only = false;
};

std::optional<Pattern> parse_pattern(std::string_view text) {
  Pattern p;
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos) {
    // "mailto:*", "tel:*"
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || text.substr(colon + 1) != "*") return std::nullopt;
    p.scheme = std::string(text.substr(0, colon));
    p.scheme_only = true;
    return p;
  }
  p.scheme = std::string(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);
  const size_t slash = rest.find('/');
  // With no slash, `slash` is npos and the whole rest is the authority.
  std::string_view authority = rest.substr(0, slash);
  p.path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
  if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    p.port = std::string(authority.substr(colon + 1));
    authority = authority.substr(0, colon);
  }
  p.host = std::string(authority);
  return p;
}

bool host_matches(const std::string& pattern, const std::string& host) {
  if (pattern == "*") return true;
  if (pattern.rfind("*.", 0) == 0) {
    const std::string suffix = pattern.substr(1);  // ".d"
    // The suffix keeps its dot and the host must be longer than it: "*.tivli.example" takes
    // "app.tivli.example" but neither "tivli.example" nor "nottivli.example".
    return host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
  }
  return pattern == host;
}

bool path_matches(const std::string& pattern, const std::string& path) {
  if (pattern.empty() || pattern == "/" || pattern == "/*") return true;
  if (pattern.back() == '*') return path.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0;
  return pattern == path;
}

// The origin the configured server adds; written at start-up and by saves (the command thread),
// read by every check.
struct ServerOrigin {
  std::mutex mutex;
  std::string origin;
  std::atomic<uint64_t> generation{0};
};

ServerOrigin& server_state() {
  static ServerOrigin state;
  return state;
}

bool is_loopback(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // The parser writes every IPv4 host in dotted decimal, and a host of digits and dots is one.
  return host.rfind("127.", 0) == 0 &&
         std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

bool is_server_page(std::string_view address) {
  std::string origin;
  {
    auto& state = server_state();
    std::lock_guard lock(state.mutex);
    // Copied so that the address is parsed and compared outside the lock.
    origin = state.origin;
  }
  // No server origin is configured, or the address given was not acceptable; nothing is added
  // then.
  if (origin.empty()) return false;
  const auto u = url::parse(address);
  return u && u->origin() == origin;
}

bool remote_covered(const Capability& cap, std::string_view address) {
  if (std::any_of(cap.remote.begin(), cap.remote.end(),
                  [&](const std::string& p) { return pattern_matches(p, address); }))
    return true;
  return cap.server_origin && is_server_page(address);
}

bool covers(const Capability& cap, std::string_view label, std::string_view address) {
  if (std::find(cap.windows.begin(), cap.windows.end(), label) == cap.windows.end()) return false;
  // Built-in pages are settled here and never reach the remote patterns. The page must also be in
  // its own window: "/quick" in the window "main" is not covered.
  if (is_app_origin(address)) return cap.app_origin && app_page_window(address) == label;
  return remote_covered(cap, address);
}

}  // namespace

bool is_app_origin(std::string_view address) {
  const auto u = url::parse(address);
  return u && u->scheme == kAppScheme && u->host && *u->host == "localhost";
}

std::string_view app_page_window(std::string_view address) {
  const auto u = url::parse(address);
  if (!u || u->scheme != kAppScheme || !u->host || *u->host != "localhost") return "";
  // Exactly the paths that serve each page; anything else (a fallback to the splash included)
  // has no window of its own.
  const std::string path = u->pathname();
  if (path.empty() || path == "/" || path == "/index.html" || path == "/index") return "main";
  if (path == "/quick.html" || path == "/quick") return "quick";
  if (path == "/settings.html" || path == "/settings") return "settings";
  return "";
}

// A plain http address on any other host yields "", which set_server_address stores as no added
// origin.
std::string server_origin(std::string_view server_url) {
  const auto u = url::parse(server_url);
  if (!u || !u->host || u->host->empty()) return "";
  if (u->scheme == "https" || (u->scheme == "http" && is_loopback(*u->host))) return u->origin();
  return "";
}

void set_server_address(std::string_view server_url) {
  std::string origin = server_origin(server_url);
  auto& state = server_state();
  std::lock_guard lock(state.mutex);
  // Saving an address with the same origin, such as one that differs only in its path, leaves the
  // counter alone, so cached decisions stay valid.
  if (state.origin == origin) return;
  state.origin = std::move(origin);
  // Counted while the lock is still held, so changes to the origin and the counter stay in step.
  state.generation.fetch_add(1);
}

uint64_t server_origin_generation() { return server_state().generation.load(); }

bool pattern_matches(std::string_view pattern_text, std::string_view address) {
  const auto pattern = parse_pattern(pattern_text);
  const auto u = url::parse(address);
  if (!pattern || !u) return false;
  if (u->scheme != pattern->scheme) return false;
  // For "mailto:*" the scheme decides alone; such addresses need no host, which the next check
  // would demand.
  if (pattern->scheme_only) return true;
  if (!u->host || !host_matches(pattern->host, *u->host)) return false;
  // Without a port in the pattern only the scheme's default port matches.
  const std::string port = u->port ? std::to_string(*u->port) : std::string();
  // The host "*" frees the port as well; otherwise the pattern must say ":*". A pattern with port
  // "8443" matches only an address whose parsed port is 8443.
  const bool any_port = pattern->host == "*" || pattern->port == std::optional<std::string>("*");
  if (!any_port && pattern->port.value_or("") != port) return false;
  return path_matches(pattern->path, u->pathname());
}

bool allowed(std::string_view label, std::string_view address, std::string_view permission) {
  for (const auto& cap : capabilities()) {
    if (!covers(cap, label, address)) continue;
    for (const auto& g : cap.grants) {
      if (g.permission == permission) return true;
    }
  }
  return false;
}

// Takes two matches: the page's address must be covered by the capability, and `target` must fit a
// scope of its opener grant. A grant with an empty `allow` list opens nothing.
bool opener_allowed(std::string_view label, std::string_view address, std::string_view target) {
  for (const auto& cap : capabilities()) {
    if (!covers(cap, label, address)) continue;
    for (const auto& g : cap.grants) {
      if (g.permission != "opener:open-url") continue;
      for (const auto& scope : g.allow) {
        if (pattern_matches(scope, target)) return true;
      }
    }
  }
  return false;
}

bool is_fleet_or_app_page(std::string_view address) {
  if (is_app_origin(address)) return true;
  for (const auto& cap : capabilities()) {
    // Goes by the capability's identifier and ignores its window list, so the answer is the same
    // for every window. Renaming "fleet-pages" in the capabilities without changing it here would
    // leave only app pages recognised.
    if (cap.identifier == "fleet-pages" && remote_covered(cap, address)) return true;
  }
  return false;
}

}  // namespace tivli::policy

// The desktop portal's Request/Response pattern over GDBus: a call returns a request handle at
// once; the answer arrives later as a Response signal on that handle.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tivli::linux_desktop {

inline constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalObjectPath = "/org/freedesktop/portal/desktop";

// A portal request's answer: 0 success, 1 cancelled by the user, 2 (or other) failure.
struct PortalResponse {
  uint32_t code = 2;
  GVariant* results = nullptr;  // a{sv}, owned; may be null when the portal sent none
  PortalResponse() = default;
  PortalResponse(uint32_t c, GVariant* r) : code(c), results(r) {}
  PortalResponse(PortalResponse&& o) noexcept : code(o.code), results(o.results) { o.results = nullptr; }
  PortalResponse& operator=(PortalResponse&& o) noexcept;
  PortalResponse(const PortalResponse&) = delete;
  PortalResponse& operator=(const PortalResponse&) = delete;
  ~PortalResponse();
};

// A fresh token usable as an object path element ("tivli_<pid>_<n>").
std::string new_handle_token();

// The sender part of request and session paths: the unique name without ':' and '.' as '_'
// (":1.42" -> "1_42").
std::string escaped_sender(std::string_view unique_name);

// "/org/freedesktop/portal/desktop/<kind>/<escaped sender>/<token>", kind "request" or "session".
std::string portal_object_path(std::string_view kind, std::string_view unique_name, std::string_view token);

// Calls `method` of `iface` on the portal. `make_params` receives the handle token to put in the
// call's options and returns the parameter tuple (floating references are sunk). The Response
// subscription is made on the predicted request path before the call, so an early answer is not
// lost. `done` runs once, on the thread-default main context of the calling thread: the response,
// or the call's error text.
void call_portal_request(GDBusConnection* conn, const char* iface, const char* method,
                         const std::function<GVariant*(const std::string& token)>& make_params,
                         std::function<void(Result<PortalResponse>)> done);

// Reads the portal interface's `version` property (blocking, bounded by `timeout_ms`): the version
// when the portal offers the interface, otherwise why not.
Result<uint32_t> portal_interface_version(GDBusConnection* conn, const char* iface, int timeout_ms = 5000);

// Tells the portal which application this unregistered (non-sandboxed) process is, so that
// portals keyed on the application id accept it. Must come before any other portal call on this
// connection; the portal may not offer it (older portals): that is not an error for the caller.
Result<void> register_host_app_id(GDBusConnection* conn, const std::string& app_id, int timeout_ms = 5000);

}  // namespace tivli::linux_desktop

// The scripts behind the page bridge: `__SHELL__` in the page's world, and the relay in an
// isolated world that alone can reach native code.
#pragma once

#include <string>
#include <vector>

namespace tivli::bridge {

// Name of the isolated script world and of its message handler.
inline constexpr const char* kRelayWorld = "tivli-relay";
inline constexpr const char* kRelayHandler = "tivli";

// `token` keeps the DOM event names of this process apart from anything a page uses. The
// `__SHELL__` object is built from the operation table.
std::string page_bridge_script(const std::string& label, const std::string& token);
std::string relay_script(const std::string& token);
// Hands `window.__tivliDesktop[method](...args)` to the page world, only in a top document whose
// own origin is `origin` ("scheme://host[:port]"); run in the relay world. The body of a
// function called with the arguments `origin` and `detail` (delivery_detail's text);
// it returns "delivered", "absent" (no such method in the page) or "refused". The text stays the
// same from call to call: a script text per call would be compiled and kept in the page engine's
// code cache each time (measured: about 13 KB a Quick Ask question, up to that cache's 16 MB).
std::string delivery_function(const std::string& token);
std::string delivery_detail(const std::string& method, const std::string& args_json);
// Dispatches an event to the page's listeners; run in the relay world, called with `detail`
// (emit_detail's text).
std::string emit_function(const std::string& token);
std::string emit_detail(const std::string& event, const std::string& payload_json);

}  // namespace tivli::bridge

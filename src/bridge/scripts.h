// The scripts behind the page bridge: `__SHELL__` in the page's world, and the relay in an
// isolated world that alone can reach native code.
#pragma once

#include <string>

#include "ports/bridge.h"

namespace tivli::bridge {

// Name of the isolated script world and of its message handler.
inline constexpr const char* kRelayWorld = "tivli-relay";
inline constexpr const char* kRelayHandler = "tivli";

// `token` keeps the DOM event names of this process apart from anything a page uses. The
// `__SHELL__` object is built from the operation table.
std::string page_bridge_script(const std::string& label, const std::string& token);
std::string relay_script(const std::string& token);
// Hands `window.__tivliDesktop[method](...args)` to the page world, only in a top document whose
// own origin is `origin` ("scheme://host[:port]"); called in the relay world. Answers "delivered",
// "absent" (no such method in the page) or "refused".
ScriptCall delivery_call(const std::string& token, const std::string& origin, const std::string& method,
                         const std::string& args_json);
// Dispatches an event to the page's listeners; called in the relay world.
ScriptCall emit_call(const std::string& token, const std::string& event, const std::string& payload_json);

}  // namespace tivli::bridge

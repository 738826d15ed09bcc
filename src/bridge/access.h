// The access-policy decision for one page-bridge call, from the calling window's label and the
// top frame's committed address (never from anything the page says about itself).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivli::bridge {

// The bridge operations that reach native code, as the page names them ("invoke",
// "window.setSize", "opener.openUrl", …).
const std::vector<std::string>& bridge_operations();

// nullopt when the call may run; otherwise the text the page's promise is rejected with.
// `target` is the command name for "invoke" and the address for "opener.openUrl"/"link".
std::optional<std::string> refusal(std::string_view label, std::string_view address, std::string_view op,
                                   std::string_view target);

}  // namespace tivli::bridge

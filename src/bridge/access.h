// The access-policy decision for one page-bridge call, from the calling window's label and the
// top frame's committed address (never from anything the page says about itself).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/operations.h"
#include "policy/policy.h"
#include "util/result.h"

namespace tivli::bridge {

// The operations pages can name (the relay's own "link" excluded).
const std::vector<std::string>& bridge_operations();

// Whether the call may run; when not, fails Refused with the text the page's promise is rejected
// with. `target` is the command name for "invoke" and the address for "opener.openUrl"/"link".
Result<void> decide(std::string_view label, std::string_view address, const Operation& op, std::string_view target);
Result<void> decide(std::string_view label, std::string_view address, std::string_view op, std::string_view target);

// Decisions of one window for its committed address (a check parses URLs: ~20 µs, a round trip
// ~300). Dropped when the address changes and when a saved server address changes what pages may
// do. Main thread.
class DecisionCache {
 public:
  Result<void> decide(std::string_view label, std::string_view address, const Operation& op, std::string_view target);

 private:
  struct Window {
    std::string address;
    uint64_t generation = 0;
    std::map<std::string, Result<void>, std::less<>> decisions;
  };
  std::map<std::string, Window, std::less<>> windows_;
};

// What is wrong between capabilities and the tables: a grant that no command or operation
// checks, a command that no capability grants. Empty when they agree.
std::vector<std::string> policy_problems(const std::vector<policy::Capability>& capabilities);

}  // namespace tivli::bridge

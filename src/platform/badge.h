// The count on the application's launcher icon, as the launcher-entry signal that docks and
// panels listen to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tivli::platform {

struct BadgeCount {
  int64_t count = 0;
  bool visible = false;

  bool operator==(const BadgeCount&) const = default;
};

// A label that is a whole positive number shows as that count; anything else hides the count.
BadgeCount badge_count(const std::optional<std::string>& label);

// Emits the signal on the session bus; nothing when there is no bus. Blocking only for the
// bus connection, which GIO shares.
void send_badge(const std::optional<std::string>& label);

}  // namespace tivli::platform

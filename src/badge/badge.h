// The unread count on the dock entry, the tray title and the tray tooltip.
#pragma once

#include <cstdint>
#include <optional>

namespace tivli {
class App;

inline constexpr const char* kTrayId = "tivli-tray";
inline constexpr const char* kTrayTooltip = "Tivli — ajan filosu";

void set_badge(App& app, std::optional<int64_t> count);

}  // namespace tivli

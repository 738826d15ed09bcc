// The application's build-time identity and the maker's values (from config/manifest.json).
#pragma once

#include <span>

#include "config/manifest_values.h"

namespace tivli::config {

inline constexpr int kIconSize = 32;
// The default window icon, also the tray icon: kIconSize x kIconSize RGBA pixels.
std::span<const unsigned char> default_icon_rgba();

}  // namespace tivli::config

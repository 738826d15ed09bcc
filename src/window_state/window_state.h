// Saved geometry of the windows that persist it, one entry per window label in a JSON file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "util/result.h"

namespace tivli::window_state {

struct WindowState {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool has_position = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool fullscreen = false;
  bool operator==(const WindowState&) const = default;
};

// Nothing when no valid entry was saved for the label (a size of 1..32767 each way is required;
// a position only counts with both coordinates). An unreadable or broken file reads as empty.
std::optional<WindowState> load(const std::filesystem::path& file, const std::string& label);

// Replaces the label's entry and keeps the others, writing the file atomically (and its folder
// when missing).
Result<void> save(const std::filesystem::path& file, const std::string& label, const WindowState& state);

}  // namespace tivli::window_state

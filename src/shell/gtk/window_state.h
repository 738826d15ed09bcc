// Where the windows' geometry is kept; the file format and its saving are window_state/'s.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "window_state/window_state.h"

namespace tivli::gtkshell {

using WindowState = window_state::WindowState;

std::filesystem::path window_state_file();

inline std::optional<WindowState> load_window_state(const std::filesystem::path& file, const std::string& label) {
  return window_state::load(file, label);
}
// A failed save keeps the previous geometry; nothing else depends on it.
inline bool save_window_state(const std::filesystem::path& file, const std::string& label, const WindowState& s) {
  return window_state::save(file, label, s).ok();
}

}  // namespace tivli::gtkshell

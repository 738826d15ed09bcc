// Saved geometry of the windows that persist it (only `main`), in ".window-state.json".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tivli::gtkshell {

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

std::filesystem::path window_state_file();
// nullopt when nothing (valid) was saved for the label.
std::optional<WindowState> load_window_state(const std::filesystem::path& file, const std::string& label);
// Replaces the label's entry, keeping the others; written atomically.
bool save_window_state(const std::filesystem::path& file, const std::string& label, const WindowState& state);

}  // namespace tivli::gtkshell

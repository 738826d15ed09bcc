/*
 * Puts saved window geometry in the config directory.
 */
#include "shell/gtk/window_state.h"

#include "shell/gtk/dirs.h"

namespace tivli::gtkshell {

// One file for every label.
std::filesystem::path window_state_file() { return dirs::config() / ".window-state.json"; }

}  // namespace tivli::gtkshell

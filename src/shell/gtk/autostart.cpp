/*
 * Binds the general autostart functions to the folder that dirs::autostart() returns, looked up
 * afresh on each call; results and errors pass through unchanged.
 */
#include "shell/gtk/autostart.h"

#include "shell/gtk/dirs.h"

namespace tivli::gtkshell::autostart {

std::filesystem::path entry_path() { return ::tivli::autostart::entry_path(dirs::autostart()); }
Result<void> enable(const std::string& executable) { return ::tivli::autostart::enable(dirs::autostart(), executable); }
Result<void> disable() { return ::tivli::autostart::disable(dirs::autostart()); }
bool is_enabled() { return ::tivli::autostart::is_enabled(dirs::autostart()); }

}  // namespace tivli::gtkshell::autostart

// Start at login: an XDG autostart entry in the user's config directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tivli::gtkshell::autostart {

std::filesystem::path entry_path();
// Error text on failure.
std::optional<std::string> enable(const std::string& executable);
std::optional<std::string> disable();
bool is_enabled();
// The entry's text for an executable path (quoted for the Exec key).
std::string entry_text(const std::string& executable);

}  // namespace tivli::gtkshell::autostart

// Start at login in the user's XDG autostart folder; the entry itself is autostart/'s.
#pragma once

#include <filesystem>
#include <string>

#include "autostart/autostart.h"

namespace tivli::gtkshell::autostart {

std::filesystem::path entry_path();
Result<void> enable(const std::string& executable);
Result<void> disable();
bool is_enabled();

}  // namespace tivli::gtkshell::autostart

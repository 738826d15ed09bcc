// Start at login: an XDG autostart entry, a desktop entry in the user's autostart folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tivli::autostart {

// The entry in `folder` (the XDG autostart folder, ~/.config/autostart).
std::filesystem::path entry_path(const std::filesystem::path& folder);

// One argument of an Exec key: quoted when it holds a reserved character (space, quote, `$` …;
// inside the quotes `"`, backquote, `$` and backslash get a backslash), `%` doubled, and then
// escaped as a string value (backslash, newline, tab, carriage return), as desktop entries read it.
std::string exec_argument(std::string_view arg);

// The entry's text for an executable path: it runs the executable, and only while it exists.
std::string entry_text(const std::string& executable);

// Writes the entry atomically, creating the folder when needed.
Result<void> enable(const std::filesystem::path& folder, const std::string& executable);
// Removes the entry; an absent entry is no error.
Result<void> disable(const std::filesystem::path& folder);

// True when a readable entry is there and the session would start it: neither Hidden=true nor
// X-GNOME-Autostart-enabled=false.
bool is_enabled(const std::filesystem::path& folder);

}  // namespace tivli::autostart

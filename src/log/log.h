// The event log "tivli.log": one line per notable event, appended whole, never failing.
#pragma once

#include <filesystem>
#include <string_view>

namespace tivli {
class App;

inline constexpr uintmax_t kLogSizeLimit = 1'000'000;

// Appends "<unix seconds> <message>\n" to tivli.log in the log directory.
void log_line(App& app, std::string_view message);
// The same against an explicit directory (the shell resolves it for log_line).
void log_line_in(const std::filesystem::path& dir, std::string_view message);
// Page command: logs "web: " + the first 300 characters of msg.
void log_event(App& app, std::string_view msg);

}  // namespace tivli

// Persistence of the settings record: its JSON forms and the file settings.json.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "commands/outcome.h"
#include "state/state.h"

namespace tivli {
class App;

// Object or array form; unknown keys skipped, absent keys default, a wrong type invalidates.
// On failure `error` holds the reader's description ("invalid type: …, expected a string").
std::optional<Settings> settings_from_json(const nlohmann::json& value, std::string* error);

// The file form: additionally no duplicate keys, valid UTF-8, nothing but space after the value.
std::optional<Settings> parse_settings_file(std::string_view text);

// Two-space indentation, declaration order, no trailing newline.
std::string settings_file_text(const Settings& settings);
// Compact, declaration order: the form pages receive.
std::string settings_json(const Settings& settings);

std::string normalize_server_url(std::string_view url);

std::optional<std::filesystem::path> settings_path(App& app);
Settings load_settings(App& app);

// Saves the record (normalised address) and makes it current. Error text on failure.
struct SaveResult {
  std::optional<Settings> saved;
  std::string error;
};
SaveResult set_settings(App& app, Settings settings);

// Replaces `path` atomically: temp file in the same folder, flushed, renamed over it.
// Returns the operating-system error text on failure; the old file is then untouched.
std::optional<std::string> write_file_atomically(const std::filesystem::path& path,
                                                 std::string_view content);

}  // namespace tivli

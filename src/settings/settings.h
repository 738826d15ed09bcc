// Persistence of the settings record: its JSON forms and the file settings.json.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "state/state.h"
#include "util/answer.h"
#include "util/result.h"

namespace tivli {
class App;

// Object or array form; unknown keys skipped, absent keys default, a wrong type invalidates.
// The error is the reader's description ("invalid type: …, expected a string").
Result<Settings> settings_from_json(const nlohmann::json& value);

// The file form: additionally no duplicate keys, valid UTF-8, nothing but space after the value.
std::optional<Settings> parse_settings_file(std::string_view text);

// Two-space indentation, declaration order, no trailing newline.
std::string settings_file_text(const Settings& settings);
// Compact, declaration order: the form pages receive.
std::string settings_json(const Settings& settings);

std::string normalize_server_url(std::string_view url);

std::optional<std::filesystem::path> settings_path(App& app);
Settings load_settings(App& app);

// Saves the record (normalised address) atomically and makes it current; answers what was saved.
// On failure the file and the current record are unchanged.
Result<Settings> set_settings(App& app, Settings settings);

}  // namespace tivli

// The command surface: twenty named commands that pages call through the page bridge.
#pragma once

#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "commands/outcome.h"

namespace tivli {
class App;

inline constexpr std::array<std::string_view, 20> kCommandNames = {
    "app_version",   "capture_screen",     "check_update",  "close_quick",   "get_settings",
    "install_update", "log_event",         "navigate_main", "open_quick",    "open_quick_session",
    "open_settings", "quick_ask",          "quick_pending", "quick_reply",   "quick_submit",
    "screenshot_to_chat", "server_url",    "set_badge",     "set_settings",  "show_main",
};

// "allow-" + the name with "_" as "-".
std::string permission_for(std::string_view command);

// An invocation's payload: a JSON argument object, or raw bytes.
struct Payload {
  nlohmann::json args = nlohmann::json::object();
  bool raw = false;
};

using Reply = std::function<void(const Outcome&)>;

// Dispatches one invocation. Inline commands answer before this returns; task commands are
// handed to the task pool and answer later. Returns false when the name is not in the table
// (the shell then answers with unknown_command_text).
bool dispatch(App& app, std::string_view name, const Payload& payload, Reply reply);

bool is_task_command(std::string_view name);

std::string refused_command_text(std::string_view name);
std::string unknown_command_text(std::string_view name);

}  // namespace tivli

// The Quick Ask palette window and the relay between the palette and the main window.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace tivli {
class App;

inline constexpr const char* kNotConnectedText = "Tivli sunucusuna bağlı değil — ana pencereden bağlan.";

shell::WindowDesc quick_window_desc();

shell::Status open_quick(App& app);
void close_quick(App& app);
shell::Status quick_ask(App& app, std::string_view text, uint64_t id);
void quick_reply(App& app, const nlohmann::json& payload);
void quick_submit(App& app, std::string_view text, bool send);
void open_quick_session(App& app, std::string_view session);
std::optional<std::string> quick_pending(App& app);

// The snippets evaluated in the main window.
std::string quick_ask_snippet(std::string_view text, uint64_t id);
std::string prefill_snippet(std::string_view text, bool send);

// May user data be handed to the page the main window shows now?
bool main_shows_fleet_page(App& app);

}  // namespace tivli

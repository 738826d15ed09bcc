// The Quick Ask palette window and the relay between the palette and the main window.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "ports/shell.h"

namespace tivli {
class App;

inline constexpr const char* kNotConnectedText = "Tivli sunucusuna bağlı değil — ana pencereden bağlan.";

shell::WindowDesc quick_window_desc();

Result<void> open_quick(App& app);
// Makes the palette window hidden, its page loaded, unless it exists already.
Result<void> prepare_quick(App& app);
// After the main window's page loaded: once the splash has found a server (or given up), the
// palette is prepared a few seconds later, when that page has settled.
void prepare_quick_after_load(App& app);
void close_quick(App& app);
// Window events that concern the palette: closing or leaving it hides it, main's page loads
// prepare it, and its end lets it be prepared again.
void handle_palette_event(App& app, const std::string& label, shell::WindowEvent& event);
Result<void> quick_ask(App& app, std::string_view text, uint64_t id);
void quick_reply(App& app, const nlohmann::json& payload);
void quick_submit(App& app, std::string_view text, bool send);
void open_quick_session(App& app, std::string_view session);
std::optional<std::string> quick_pending(App& app);

// User data for the main window's page (`window.__tivliDesktop[method](...args)`), which only a
// fleet or app document may receive: the shell decides in the document when the data arrives.
shell::Delivery user_data(std::string method, const nlohmann::json& args);

}  // namespace tivli

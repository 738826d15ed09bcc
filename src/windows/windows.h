// The main window's operations, the settings window, and the window-event rules.
#pragma once

#include <string>
#include <string_view>

#include "ports/shell.h"

namespace tivli {
class App;

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kQuickLabel = "quick";
inline constexpr const char* kSettingsLabel = "settings";

void toggle_main(App& app);
void show_main(App& app);
void navigate_main(App& app, std::string_view path);
// The address navigate_main loads for `path` with the configured server address.
std::string navigate_target(std::string_view server_url, std::string_view path);

// Events of the main and settings windows (the palette's are quick.h's).
// Is the main window's splash page still looking for a server? Not once a server's page has
// replaced it, nor while it shows its failure panel, nor without a main window.
bool splash_connecting(App& app);

void handle_window_event(App& app, const std::string& label, shell::WindowEvent& event);

Result<void> open_settings(App& app);
std::string app_version();

}  // namespace tivli

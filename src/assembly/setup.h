// The application's start and the launches that reach it, over the core modules. Main thread
// unless said otherwise.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "deeplink/deeplink.h"
#include "ports/shell.h"

namespace tivli {

// Runs once on the main thread after the shell started and before it delivers any event.
// A failure aborts start-up ("error encountered during setup hook: " + its text).
Result<void> setup(App& app);

// A second launch: show, focus and unminimize `main`. Arguments are not used.
void on_second_instance(App& app);

// Links of the application's URL scheme opened while it runs.
void on_deep_links(App& app, std::vector<std::string> urls);

// An action of a later launch's command line (--toggle, --screenshot, ...).
void on_launch_action(App& app, LaunchAction action);

// Does this launch link or action hand data to the chat page (a question to ask, a hand-over, a
// screenshot)? Only such ones wait for the splash page to reach a server; the others are handled
// at once.
bool link_needs_chat_page(std::string_view link);

// The main window's description (label `main`, the splash page, the fleet bridge).
shell::WindowDesc main_window_desc(const App& app);

}  // namespace tivli

// The application menu bar and the handler shared by it and the tray menu.
#pragma once

#include <string>

#include "ports/shell.h"

namespace tivli {
class App;

shell::MenuBar app_menu();
Result<void> install_app_menu(App& app);
void handle_menu_event(App& app, const std::string& id);

}  // namespace tivli

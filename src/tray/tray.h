// The tray icon and its menu.
#pragma once

#include "ports/shell.h"

namespace tivli {
class App;

shell::TrayDesc tray_desc();
// Fails with "uygulama ikonu bulunamadı" when the application has no default icon.
Result<void> build_tray(App& app);
void handle_tray_event(App& app, const shell::TrayEvent& event);

}  // namespace tivli

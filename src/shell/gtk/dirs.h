// Per-user directories: the XDG base directories joined with the application identifier.
#pragma once

#include <filesystem>

namespace tivli::gtkshell::dirs {

std::filesystem::path config();   // $XDG_CONFIG_HOME/<id>: settings.json, .window-state.json
std::filesystem::path state();    // $XDG_STATE_HOME/<id>: tivli.log, WebKit website data
std::filesystem::path cache();    // $XDG_CACHE_HOME/<id>: captures, WebKit cache, tray icon
// $XDG_RUNTIME_DIR, or a private folder in /tmp when the session has none.
std::filesystem::path runtime();
// ~/.config/autostart (the XDG autostart folder).
std::filesystem::path autostart();

}  // namespace tivli::gtkshell::dirs

// Per-user directories: the XDG base directories joined with the application identifier.
#pragma once

#include <filesystem>

namespace tivli::platform::dirs {

std::filesystem::path config();  // $XDG_CONFIG_HOME/<id>: settings.json, .window-state.json
std::filesystem::path state();   // $XDG_STATE_HOME/<id>: tivli.log, WebKit website data
std::filesystem::path cache();   // $XDG_CACHE_HOME/<id>: captures, WebKit cache, tray icon
// ~/.config/autostart (the XDG autostart folder).
std::filesystem::path autostart();
// The windows' saved geometry, in the config folder.
std::filesystem::path window_state_file();

}  // namespace tivli::platform::dirs

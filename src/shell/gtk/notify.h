// Desktop notifications through libnotify.
#pragma once

#include <optional>
#include <string>

namespace tivli::gtkshell {

// Blocking (a D-Bus round trip): call off the main thread. Error text on failure.
std::optional<std::string> send_notification(const std::string& title, const std::string& body);

}  // namespace tivli::gtkshell

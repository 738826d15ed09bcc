// Desktop notifications through libnotify.
#pragma once

#include <string>

#include "util/result.h"

namespace tivli::platform {

// Blocking (a D-Bus round trip): call off the main thread.
Result<void> send_notification(const std::string& title, const std::string& body);

// The body as sent: servers that support markup parse it, so the text is escaped to show as
// written (and invalid UTF-8 replaced, which the bus would refuse).
std::string notification_body(const std::string& text);

}  // namespace tivli::platform

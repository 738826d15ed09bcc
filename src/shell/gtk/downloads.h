// Downloads from any page of the application: each asks where to save before anything is
// written, and says when it is done.
#pragma once

#include <webkit2/webkit2.h>

namespace tivli::gtkshell {

// Connects the context's downloads: a save chooser for every one (cancelled when the user
// cancels), then a notification of the outcome.
void watch_downloads(WebKitWebContext* context);

}  // namespace tivli::gtkshell

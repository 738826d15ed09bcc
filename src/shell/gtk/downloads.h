// Downloads from any page of the application: each asks where to save before anything is
// written, and says when it is done.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace tivli::gtkshell {

// Runs a job off the main thread on a pool that is joined before the shell goes.
using TaskRunner = std::function<void(std::function<void()>)>;

// Connects the context's downloads: a save chooser for every one (cancelled when the user
// cancels), then a notification of the outcome, sent by `run_task` (which must outlive the
// context).
void watch_downloads(WebKitWebContext* context, const TaskRunner* run_task);

}  // namespace tivli::gtkshell

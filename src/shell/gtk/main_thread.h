// Forwards to platform/main_thread.h for the files that still include it from here.
#pragma once

#include "platform/main_thread.h"

namespace tivli::gtkshell {
using platform::call_main;
using platform::main_loop_stopped;
using platform::mark_main_loop_stopped;
using platform::mark_main_thread;
using platform::on_main_thread;
using platform::post_main;
using platform::queue_main;
}  // namespace tivli::gtkshell

// Forwards to platform/dirs.h for the files that still include it from here.
#pragma once

#include "platform/dirs.h"

namespace tivli::gtkshell {
namespace dirs = platform::dirs;
}

// The real probes of `--doctor`: environment, session bus (short timeouts, no service is ever
// started for the report), search path, desktop database, autostart entry, installation marker.
#pragma once

#include "cli/doctor.h"

namespace tivli::cli {

DesktopFacts probe_desktop();

// Prints the report to standard output; the exit status (always 0).
int run_doctor();

}  // namespace tivli::cli

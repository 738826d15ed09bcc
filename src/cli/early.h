// The command line's part at the very start of the program, before any toolkit or display.
#pragma once

namespace tivli::cli {

// Handles --help, --version, --doctor and wrong options: returns the exit status. Otherwise
// returns -1 and leaves in argc/argv the launch's arguments with each action option turned into
// its link, for the toolkit and the running instance (storage lives for the process).
int handle_command_line(int& argc, char**& argv);

}  // namespace tivli::cli

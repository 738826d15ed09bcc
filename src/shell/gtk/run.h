// The application's entry: builds the context, holds the single instance, runs the shell.
#pragma once

namespace tivli::gtkshell {

// Returns the process exit status.
int run(int argc, char** argv);

}  // namespace tivli::gtkshell

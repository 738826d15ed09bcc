// The application's run: the command line, the context it needs compiled in, the single
// instance, then the shell the build picks, and the way out.
#pragma once

namespace tivli {

// Returns the process exit status.
int run(int argc, char** argv);

}  // namespace tivli

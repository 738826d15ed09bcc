#pragma once
// Starting the installed application again in place of the running process.
#include <filesystem>
#include <string>
#include <vector>

namespace tivli::update {

// The command line to start again with: `argv` without its tivli: links and actions (argv[0]
// kept). The first start has acted on them; a second start would act again, e.g. send
// a question a second time.
std::vector<std::string> restart_arguments(const std::vector<std::string>& argv);

// Replaces the process image with `executable`, passing restart_arguments(argv).
// Inherited descriptors are closed first so that the new image can take the
// single-instance lock and bus name again. Returns only on failure, with the text.
std::string restart(const std::filesystem::path& executable, const std::vector<std::string>& argv);

}  // namespace tivli::update

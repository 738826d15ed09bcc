#pragma once
// Starting the installed application again in place of the running process.
#include <filesystem>
#include <string>
#include <vector>

namespace tivli::update {

// Replaces the process image with `executable`, passing `argv` unchanged (argv[0]
// included). Inherited descriptors are closed first so that the new image can take
// the single-instance lock and bus name again. Returns only on failure, with the text.
std::string restart(const std::filesystem::path& executable, const std::vector<std::string>& argv);

}  // namespace tivli::update

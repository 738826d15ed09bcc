// Replacing a file so that a reader, or the file after a crash, shows either the old or the new
// contents in full, never a mix or an empty file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace tivli::util {

// Temporary files are named after the file they replace, plus this infix and six random
// characters; a save killed midway leaves one behind, which its owner may sweep away.
inline constexpr std::string_view kAtomicTempInfix = ".tmp-";

// Writes `bytes` to a new temporary file in the same folder (created with `mode` less the
// umask, exclusively, never through a symbolic link), flushes it to disk, renames it over `path`
// and flushes the folder. A symbolic link at `path` is replaced, not followed. On failure the
// temporary file is gone, `path` is untouched and the error is the operating system's text.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

}  // namespace tivli::util

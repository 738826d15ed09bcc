#pragma once
// Replacing the installed application folder with the content of a release archive.
//
// Linux layout: the application lives in one folder, e.g.
//   /opt/tivli-desktop/bin/tivli-desktop      the executable
//   /opt/tivli-desktop/share/...              everything it ships besides
// and a release archive is a .tar.gz of that folder's content (entries "bin/...",
// "share/...", optionally prefixed with "./"). The folder is found from the running
// executable: the parent of the folder holding it.
#include <filesystem>
#include <string>
#include <string_view>

#include "update/result.h"

namespace tivli::update {

struct InstallLayout {
  std::filesystem::path install_dir;                       // e.g. /opt/tivli-desktop
  std::filesystem::path executable = "bin/tivli-desktop";  // relative to install_dir
};

// The layout of the running executable (/proc/self/exe): the parent of its folder,
// which must be named "bin".
Result<InstallLayout> layout_of_running_executable();

// Refuses unless the installation's marker names `identifier` and says the folder is
// this program's to replace (see marker.h). Then unpacks `archive` into a staging
// folder beside the installation, refusing entries that would land outside it, checks
// that the executable is there, marks the new tree, swaps it with the installation and
// removes the old one. On any failure the installation is unchanged and the staging
// folder is gone.
// The archive must already be verified: this writes beside the installation.
Result<void> install_archive(const std::filesystem::path& archive, const InstallLayout& layout,
                             std::string_view identifier);

// What an update that ended early leaves behind: staging folders and set-aside copies
// beside the installation, download folders in `temp_dir`. Removes them (only this
// user's, and beside the installation only when it is ours), and when a fallback swap
// stopped between its two renames, moves the set-aside installation back first.
void clean_update_leftovers(const InstallLayout& layout, std::string_view identifier,
                            const std::filesystem::path& temp_dir);

// Prefix of the download folders in the temporary folder.
inline constexpr std::string_view kDownloadFolderPrefix = "tivli-update-";

}  // namespace tivli::update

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

#include "update/result.h"

namespace tivli::update {

struct InstallLayout {
  std::filesystem::path install_dir;                       // e.g. /opt/tivli-desktop
  std::filesystem::path executable = "bin/tivli-desktop";  // relative to install_dir
};

// The layout of the running executable (/proc/self/exe): the parent of its folder,
// which must be named "bin".
Result<InstallLayout> layout_of_running_executable();

// Unpacks `archive` into a staging folder beside the installation, refusing entries
// that would land outside it, checks that the executable is there, then swaps the
// staging folder with the installation and removes the old one. On any failure the
// installation is unchanged and the staging folder is gone.
// The archive must already be verified: this writes beside the installation.
Status install_archive(const std::filesystem::path& archive, const InstallLayout& layout);

}  // namespace tivli::update

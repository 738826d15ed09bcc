#pragma once
// The installation marker: a file inside the application folder, written by
// `cmake --install`, by the Debian package and by the updater itself, that names the
// application, says how it was installed and lists what the installation put there.
//
//   id dev.tivli.desktop
//   kind cmake            cmake: this program replaces it; deb, package: a package manager does
//   file bin/tivli-desktop
//   dir share/empty-folder
//
// The updater replaces a folder only when the marker is there, names this application,
// and the folder holds nothing but what the marker lists. So an install into a shared
// prefix (~/.local, /usr/local) is never taken for the application's own folder.
#include <filesystem>
#include <string>
#include <string_view>

#include "update/result.h"

namespace tivli::update {

// Relative to the installation folder.
inline constexpr std::string_view kMarkerPath = "share/tivli-desktop/installation";

struct Installation {
  enum Kind {
    SelfUpdating,    // ours to replace
    PackageManaged,  // a package manager owns it: never downloaded, never replaced
    Refused,         // not ours, or not known to be: `text` says why
  } kind = Refused;
  std::string text;
};

// Reads the marker of `install_dir` and, for a self-updating install, checks that the
// folder holds nothing the marker does not list.
Installation inspect_installation(const std::filesystem::path& install_dir, std::string_view identifier);

// Writes the marker for everything now in `dir` (the marker itself aside).
Result<void> write_marker(const std::filesystem::path& dir, std::string_view identifier, std::string_view kind);

// The text a package-managed installation answers instead of an update.
inline constexpr std::string_view kPackageManagedText = "bu kurulum paket yöneticisiyle güncellenir";

}  // namespace tivli::update

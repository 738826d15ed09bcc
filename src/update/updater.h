#pragma once
// The updater: asks the update endpoints what is offered, downloads the archive,
// verifies its minisign signature and installs it.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "update/http.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/marker.h"
#include "update/minisign.h"
#include "update/result.h"
#include "update/semver.h"

namespace tivli::update {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // tried in order until one answers
  std::string public_key;              // Base64 of the minisign public key file
  std::string current_version;         // the running version, e.g. "0.3.0"
  std::string target{current_target()};
  InstallLayout layout;  // empty install_dir: checks work, installs fail with layout_problem
  std::string layout_problem = "uygulamanın kurulu olduğu klasör bilinmiyor";
  std::string identifier;  // the installation marker must name it, e.g. "dev.tivli.desktop"
  // Loopback tests serve plain http; the application never sets this.
  bool allow_insecure_http_for_tests = false;
};

// What the update flows need from an updater; the real one is made by make_updater,
// tests substitute their own.
class Updater {
 public:
  virtual ~Updater() = default;

  // Whether the installation may be replaced, belongs to a package manager, or must
  // not be touched. Asked before anything is offered or downloaded.
  virtual Installation installation() const = 0;

  // The offered update, nothing when up to date, or an error text.
  virtual Result<std::optional<Update>> check() const = 0;

  // Refuses an installation that is not ours to replace, and a signature whose
  // signed comment names another version or target, before downloading. Downloads
  // into a private temporary folder, verifies the signature there and only then
  // installs. Restarting is the caller's step.
  virtual Result<void> download_and_install(const Update& update) const = 0;
};

// Fails with a clear text when the configuration cannot be used: no endpoint, an
// endpoint that is not https, an unreadable key or running version, no identifier.
Result<std::unique_ptr<Updater>> make_updater(UpdaterConfig config);

// The user-agent text the updater sends, e.g. "tivli-desktop/0.3.0".
std::string user_agent(const std::string& version);

}  // namespace tivli::update

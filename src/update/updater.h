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
#include "update/minisign.h"
#include "update/result.h"
#include "update/semver.h"

namespace tivli::update {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // tried in order until one answers
  std::string public_key;              // Base64 of the minisign public key file
  std::string current_version;         // the running version, e.g. "0.3.0"
  std::string target{current_target()};
  InstallLayout layout;
  // Loopback tests serve plain http; the application never sets this.
  bool allow_insecure_http_for_tests = false;
};

class Updater {
 public:
  Updater(UpdaterConfig config, PublicKey key, Version current);

  // The offered update, nothing when up to date, or an error text.
  Result<std::optional<Update>> check() const;

  // Downloads into a private temporary folder, verifies the signature there and
  // only then installs. Restarting is the caller's step.
  Status download_and_install(const Update& update) const;

  const UpdaterConfig& config() const { return config_; }
  const HttpOptions& http_options() const { return http_; }

 private:
  Result<std::optional<Update>> check_endpoint(const std::string& url) const;

  UpdaterConfig config_;
  PublicKey key_;
  Version current_;
  HttpOptions http_;
};

// Fails with a clear text when the configuration cannot be used: no endpoint, an
// endpoint that is not https, an unreadable key or running version.
Result<std::unique_ptr<Updater>> make_updater(UpdaterConfig config);

}  // namespace tivli::update

#pragma once
// The update manifest served by the update endpoint.
#include <optional>
#include <string>
#include <string_view>

#include "update/result.h"
#include "update/semver.h"

namespace tivli::update {

// What an endpoint offers for one target.
struct Update {
  std::string version;               // as the manifest gives it
  std::optional<std::string> notes;  // absent or null in the manifest: nothing
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // Base64 of the signature file
};

// The target key of the running build, e.g. "linux-x86_64".
std::string_view current_target();

// Reads a manifest body. Nothing when its version is not greater than `current`;
// an error text when the body is unreadable or the offered update lacks an entry
// for `target`. The entry of a version that is not offered is not looked at.
Result<std::optional<Update>> read_manifest(std::string_view body, const Version& current, std::string_view target);

}  // namespace tivli::update

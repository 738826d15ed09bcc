#pragma once
// The two requests of the updater, on libsoup (loaded with the web engine already); TLS comes
// from GIO's backend, loaded only when a request needs it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "update/result.h"

namespace tivli::update {

struct HttpOptions {
  std::string user_agent;  // "tivli-desktop/<version>"
  // Loopback tests serve plain http; the application never sets this.
  bool allow_insecure_http_for_tests = false;
  long connect_timeout_s = 10;
  long manifest_timeout_s = 30;                            // the whole manifest request
  long stall_timeout_s = 30;                               // the archive download aborts after this long below 1 byte/s
  std::int64_t max_archive_bytes = std::int64_t(2) << 30;  // far above any real release
};

struct ManifestResponse {
  long status = 0;
  std::string body;
};

// GET with Accept: application/json. Network failures are error texts; every
// status is returned as it came so the caller decides what it means.
Result<ManifestResponse> fetch_manifest(const std::string& url, const HttpOptions& opts);

// GET with Accept: application/octet-stream into `dest` (created, truncated).
// Any non-2xx status is an error text; so is an archive above max_archive_bytes,
// whether the server announces its length or not.
Result<void> download_file(const std::string& url, const std::filesystem::path& dest, const HttpOptions& opts);

// Ends every request in flight at once and refuses every later one before it reaches the
// network (the application is quitting and waits for the threads that make them). Requests
// then fail with an error text.
void abort_transfers();
// Whether abort_transfers() has been called: nothing should start a request after it.
bool transfers_aborted();

// Whether the options allow this address (https, or http in loopback tests).
Result<void> check_scheme(const std::string& url, const HttpOptions& opts);

}  // namespace tivli::update

/*
 * Looks for an update at the configured endpoints and installs an accepted one after checking its
 * signature. make_updater rejects an unusable configuration up front and hands the parsed key and
 * version to HttpUpdater, whose const methods keep no state between calls. An install runs in a
 * fixed order, with the checks that need no archive before the download and the check of the
 * archive itself before the install. Failures travel as Result values, and the first one ends the
 * sequence.
 */
#include "update/updater.h"

#include <stdlib.h>

#include <system_error>

namespace tivli::update {
namespace fs = std::filesystem;

namespace {

// The package name the release script writes into the signed comment and the user agent.
constexpr std::string_view kPackage = "tivli-desktop";

// A private folder for the download, removed with everything in it.
class PrivateTemp {
 public:
  static Result<std::unique_ptr<PrivateTemp>> create() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    // mkdtemp replaces the six X characters in place, so the template must be a writable string;
    // afterwards it holds the real folder name.
    std::string tmpl = (base / (std::string(kDownloadFolderPrefix) + "XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) return fail("geçici klasör oluşturulamadı: " + base.string());
    return std::unique_ptr<PrivateTemp>(new PrivateTemp(tmpl));  // mkdtemp makes it 0700
  }
  ~PrivateTemp() {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do; the folder is then simply left behind.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit PrivateTemp(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

class HttpUpdater final : public Updater {
 public:
  HttpUpdater(UpdaterConfig config, PublicKey key, Version current)
      : config_(std::move(config)), key_(key), current_(std::move(current)) {
    // Read from config_, not from the parameter, which has already been moved from at this point.
    http_.user_agent = user_agent(config_.current_version);
    http_.allow_insecure_http_for_tests = config_.allow_insecure_http_for_tests;
  }

  Installation installation() const override;
  Result<std::optional<Update>> check() const override;
  Result<void> download_and_install(const Update& update) const override;

 private:
  Result<std::optional<Update>> check_endpoint(const std::string& url) const;

  UpdaterConfig config_;
  PublicKey key_;
  Version current_;
  HttpOptions http_;
};

Result<std::optional<Update>> HttpUpdater::check_endpoint(const std::string& url) const {
  auto resp = fetch_manifest(url, http_);
  if (!resp) return resp.failure();
  // Status 204 means nothing is offered. It is a success holding an empty optional, so check()
  // stops here and does not ask the next endpoint.
  if (resp->status == 204) return std::optional<Update>{};
  if (resp->status < 200 || resp->status > 299)
    return fail("güncelleme sunucusu " + std::to_string(resp->status) + " durumuyla yanıt verdi");
  return read_manifest(resp->body, current_, config_.target);
}

Result<std::optional<Update>> HttpUpdater::check() const {
  // The first endpoint that answers decides; the last failure is reported.
  Result<std::optional<Update>> last = fail("güncelleme adresi yok");
  for (const auto& url : config_.endpoints) {
    // A bad status or a manifest that read_manifest rejects counts as a failure and moves on: a
    // 500 from the first endpoint and a 204 from the second give "no update".
    last = check_endpoint(url);
    if (last) return last;
  }
  return last;
}

Installation HttpUpdater::installation() const {
  if (config_.layout.install_dir.empty()) return {Installation::Refused, config_.layout_problem};
  return inspect_installation(config_.layout.install_dir, config_.identifier);
}

Result<void> HttpUpdater::download_and_install(const Update& update) const {
  if (auto inst = installation(); inst.kind != Installation::SelfUpdating) return fail(inst.text);
  auto sig = parse_signature_base64(update.signature);
  if (!sig) return sig.failure();
  // Everything the signature can say without the archive is known before downloading it.
  if (auto s = check_key_id(key_, *sig); !s) return s;
  if (!sig->prehashed)
    return fail(
        "güncelleme imzası eski biçimde (önceden özetlenmemiş); güncellemeler yalnızca önceden özetlenmiş "
        "imzayla kabul edilir");
  if (auto s = check_signed_release(key_, *sig, kPackage, update.version, config_.target); !s) return s;
  if (auto s = check_scheme(update.url, http_); !s) return s;

  // The folder lives until this function returns, on success and on failure, so install_archive
  // must be finished with the archive when it returns.
  auto temp = PrivateTemp::create();
  if (!temp) return temp.failure();
  fs::path archive = (*temp)->path() / "update.tar.gz";
  if (auto s = download_file(update.url, archive, http_); !s) return s;
  // The earlier checks covered only the signature and its comment. This one ties the downloaded
  // bytes to the key, so it has to stay between download and install.
  if (auto s = verify_file(key_, *sig, archive); !s) return s;
  return install_archive(archive, config_.layout, config_.identifier);
}

}  // namespace

std::string user_agent(const std::string& version) { return std::string(kPackage) + "/" + version; }

Result<std::unique_ptr<Updater>> make_updater(UpdaterConfig config) {
  if (config.endpoints.empty()) return fail("güncelleme yapılandırması kullanılamıyor: güncelleme adresi yok");
  // Carries the same test flag as the updater's own options, so that endpoints are judged here by
  // the rule that later applies to requests.
  HttpOptions opts;
  opts.allow_insecure_http_for_tests = config.allow_insecure_http_for_tests;
  for (const auto& url : config.endpoints)
    if (auto s = check_scheme(url, opts); !s) return fail("güncelleme yapılandırması kullanılamıyor: " + s.error());
  auto key = parse_public_key_base64(config.public_key);
  if (!key) return fail("güncelleme yapılandırması kullanılamıyor: " + key.error());
  auto current = parse_version(config.current_version);
  if (!current)
    return fail("güncelleme yapılandırması kullanılamıyor: geçersiz sürüm \"" + config.current_version + "\"");
  if (config.target.empty()) return fail("güncelleme yapılandırması kullanılamıyor: platform adı yok");
  if (config.identifier.empty()) return fail("güncelleme yapılandırması kullanılamıyor: uygulama kimliği yok");
  return std::unique_ptr<Updater>(std::make_unique<HttpUpdater>(std::move(config), *key, std::move(*current)));
}

}  // namespace tivli::update

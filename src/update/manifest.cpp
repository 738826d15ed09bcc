/*
 * Turns the JSON body of an update endpoint into an offer, into nothing, or into an error text,
 * and names the target key this build asks for. The version is read and compared first, so a body
 * with nothing newer returns before its notes, date or platform entry are examined. The address
 * and signature then come from the target's object under "platforms", or from the top level when
 * that member is absent or null. The signature is only carried along as text here.
 */
#include "update/manifest.h"

#include <nlohmann/json.hpp>

namespace tivli::update {

std::string_view current_target() {
#if defined(__APPLE__)
  constexpr std::string_view os = "darwin";
#elif defined(__linux__)
  constexpr std::string_view os = "linux";
#else
#error "unsupported operating system"
#endif
#if defined(__x86_64__)
  if (os == "darwin") return "darwin-x86_64";
  return "linux-x86_64";
#elif defined(__aarch64__)
  if (os == "darwin") return "darwin-aarch64";
  return "linux-aarch64";
#else
#error "unsupported architecture"
#endif
}

namespace {

using json = nlohmann::json;

// Optional string member: missing or null gives nothing, another type is an error.
Result<std::optional<std::string>> opt_string(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(std::string("güncelleme bildirimi okunamadı: \"") + key + "\" metin değil");
  return std::optional<std::string>{it->get<std::string>()};
}

}  // namespace

Result<std::optional<Update>> read_manifest(std::string_view body, const Version& current, std::string_view target) {
  json doc = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("güncelleme bildirimi okunamadı: geçerli JSON değil");
  if (!doc.is_object()) return fail("güncelleme bildirimi okunamadı: JSON nesnesi değil");

  auto version = opt_string(doc, "version");
  if (!version) return version.failure();
  // "name" is consulted only when "version" is missing or null; a "version" of another type has
  // already ended in an error.
  if (!version->has_value()) {
    version = opt_string(doc, "name");
    if (!version) return version.failure();
  }
  if (!version->has_value()) return fail("güncelleme bildirimi okunamadı: sürüm yok");
  auto offered = parse_version(**version);
  if (!offered) return fail("güncelleme bildirimi okunamadı: geçersiz sürüm \"" + **version + "\"");
  // An equal version is no update: 1.4.0 offered to a running 1.4.0 returns an empty optional,
  // which is a success and not a failure.
  if (!(*offered > current)) return std::optional<Update>{};

  Update u;
  u.version = **version;
  auto notes = opt_string(doc, "notes");
  if (!notes) return notes.failure();
  u.notes = std::move(*notes);
  auto pub_date = opt_string(doc, "pub_date");
  if (!pub_date) return pub_date.failure();
  u.pub_date = std::move(*pub_date);

  const json* entry = &doc;
  if (auto p = doc.find("platforms"); p != doc.end() && !p->is_null()) {
    if (!p->is_object()) return fail("güncelleme bildirimi okunamadı: \"platforms\" nesne değil");
    auto t = p->find(std::string(target));
    // Once "platforms" is an object, a missing target is an error; a top-level "url" is not used
    // in its place.
    if (t == p->end() || !t->is_object())
      return fail("güncelleme bildiriminde bu platform için (" + std::string(target) + ") kayıt yok");
    entry = &*t;
  }
  auto url = opt_string(*entry, "url");
  if (!url) return url.failure();
  auto sig = opt_string(*entry, "signature");
  if (!sig) return sig.failure();
  if (!url->has_value() || !sig->has_value()) {
    // `entry` still pointing at `doc` means there was no "platforms", so the text says that the
    // platform has no entry rather than blaming a named one.
    if (entry == &doc) return fail("güncelleme bildiriminde bu platform için (" + std::string(target) + ") kayıt yok");
    return fail("güncelleme bildirimi okunamadı: \"" + std::string(target) + "\" kaydında adres ya da imza yok");
  }
  u.url = std::move(**url);
  u.signature = std::move(**sig);
  return std::optional<Update>{std::move(u)};
}

}  // namespace tivli::update

/*
 * Parses minisign public keys and signatures and verifies downloads with libsodium. The Base64
 * parsers unwrap one outer layer and hand the text to the line parsers, which fill fixed-size key
 * and signature fields. Verification has two halves: the file signature covers the data or its
 * hash, and the global signature covers that signature together with the trusted comment. verify
 * and verify_file check both, while check_signed_release checks only the global one and then
 * compares the comment with the expected package, version and target, so it needs no downloaded
 * file.
 */
#include "update/minisign.h"

#include "update/semver.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tivli::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kMaxText = 64 * 1024;  // real files are a few hundred bytes

// Called before hashing or verifying. sodium_init returns 1 when the library is already
// initialised, so only a negative result is a failure.
void sodium_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no randomness source; nothing would be safe
  });
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view b64, const char* ignore) {
  if (b64.size() > kMaxText) return std::nullopt;
  // Four characters carry three bytes, and the extra 3 covers an incomplete last group. A key line
  // of 56 characters gets room for 45 bytes and decodes to 42; `len` then trims the buffer.
  std::vector<std::uint8_t> out(b64.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), ignore, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // When it is given an end pointer, the decoder stops at the first character it does not know and
  // still reports success, so the end has to be compared here.
  if (end != b64.data() + b64.size()) return std::nullopt;  // trailing garbage
  out.resize(len);
  return out;
}

// Splits into lines on '\n', dropping a '\r' before it; a final newline ends the last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\nb\n" gives two lines, while "a\n\nb"
  // gives three: an empty line in between counts and makes the parsers' line counts fail.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::optional<std::string> decode_outer(std::string_view b64) {
  // The configuration or manifest may wrap or end the Base64 text with whitespace.
  auto bytes = base64_decode(b64, " \t\r\n");
  if (!bytes || bytes->empty()) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::string key_id_hex(const KeyId& id) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  // The id is stored with its lowest byte first and shown as one number, so the bytes 01 02 03 04
  // 05 06 07 08 print as "0807060504030201".
  for (int i = 7; i >= 0; --i) {
    s += digits[id[i] >> 4];
    s += digits[id[i] & 15];
  }
  return s;
}

Result<PublicKey> parse_public_key_text(std::string_view text) {
  if (text.size() > kMaxText) return fail("genel anahtar okunamadı: metin çok uzun");
  auto lines = split_lines(text);
  if (lines.size() != 2) return fail("genel anahtar okunamadı: iki satır bekleniyordu");
  if (!starts_with(lines[0], kUntrusted))
    return fail("genel anahtar okunamadı: ilk satır \"untrusted comment: \" ile başlamıyor");
  auto raw = base64_decode(lines[1], nullptr);
  // Two bytes of algorithm, eight of key id and 32 of Ed25519 key. The exact size is what keeps
  // the fixed offsets in the copies below within the buffer.
  if (!raw || raw->size() != 2 + 8 + 32) return fail("genel anahtar okunamadı: anahtar satırı geçersiz");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("genel anahtar okunamadı: desteklenmeyen imza algoritması");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view b64) {
  auto text = decode_outer(b64);
  if (!text) return fail("genel anahtar okunamadı: Base64 metni geçersiz");
  return parse_public_key_text(*text);
}

Result<Signature> parse_signature_text(std::string_view text) {
  if (text.size() > kMaxText) return fail("imza okunamadı: metin çok uzun");
  auto lines = split_lines(text);
  if (lines.size() != 4) return fail("imza okunamadı: dört satır bekleniyordu");
  if (!starts_with(lines[0], kUntrusted))
    return fail("imza okunamadı: ilk satır \"untrusted comment: \" ile başlamıyor");
  auto raw = base64_decode(lines[1], nullptr);
  if (!raw || raw->size() != 2 + 8 + 64) return fail("imza okunamadı: imza satırı geçersiz");
  Signature sig;
  // "ED" signs a BLAKE2b hash of the file, "Ed" the file's bytes themselves. The flag decides
  // which message verify and verify_file rebuild.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D')
    sig.prehashed = true;
  else if ((*raw)[0] == 'E' && (*raw)[1] == 'd')
    sig.prehashed = false;
  else
    return fail("imza okunamadı: desteklenmeyen imza algoritması");
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  if (!starts_with(lines[2], kTrusted))
    return fail("imza okunamadı: üçüncü satır \"trusted comment: \" ile başlamıyor");
  // The prefix is left out because the global signature covers only the text after it. split_lines
  // has already dropped a '\r', so CRLF line ends do not alter the signed bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3], nullptr);
  if (!global || global->size() != 64) return fail("imza okunamadı: genel imza satırı geçersiz");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Result<Signature> parse_signature_base64(std::string_view b64) {
  auto text = decode_outer(b64);
  if (!text) return fail("imza okunamadı: Base64 metni geçersiz");
  return parse_signature_text(*text);
}

// Run first so that a different key gets a message naming both ids instead of a plain mismatch.
// Equal ids prove nothing on their own; the signature checks that follow do.
Result<void> check_key_id(const PublicKey& key, const Signature& sig) {
  if (key.key_id != sig.key_id)
    return fail("imza başka bir anahtarla atılmış (anahtar kimliği " + key_id_hex(sig.key_id) + ", beklenen " +
                key_id_hex(key.key_id) + ")");
  return {};
}

namespace {

// The global signature binds the trusted comment to the signature.
Result<void> verify_global(const PublicKey& key, const Signature& sig) {
  sodium_ready();
  // The signed message is the 64 signature bytes followed directly by the comment, with no
  // separator or line end. Any other layout would make genuine signatures fail.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return fail("imza doğrulanamadı: güvenilir yorum imzayla eşleşmiyor");
  return {};
}

Result<void> verify_message(const PublicKey& key, const Signature& sig, const std::uint8_t* msg, std::size_t len) {
  sodium_ready();
  if (crypto_sign_verify_detached(sig.signature.data(), msg, len, key.key.data()) != 0)
    return fail("imza doğrulanamadı: dosya imzayla eşleşmiyor");
  // Success therefore covers the trusted comment as well as the data; a valid file signature with
  // an altered comment is still an error.
  return verify_global(key, sig);
}

// Splits on spaces only, and a run of them counts as one: " a  b " gives "a" and "b". The views
// point into `s`.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    auto start = s.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    s.remove_prefix(start);
    auto end = s.find(' ');
    out.push_back(s.substr(0, end));
    if (end == std::string_view::npos) break;
    s.remove_prefix(end);
  }
  return out;
}

bool same_version(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  // The build part must match too, so 1.2.0+1 and 1.2.0+2 are different releases here. Text that
  // does not parse equals nothing, not even itself.
  return va && vb && compare(*va, *vb) == 0 && va->build == vb->build;
}

}  // namespace

Result<void> verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data) {
  if (auto s = check_key_id(key, sig); !s) return s;
  sodium_ready();
  if (!sig.prehashed) return verify_message(key, sig, data.data(), data.size());
  // Unkeyed BLAKE2b at its full 64 bytes. Length and missing key are part of the signed format,
  // and verify_file must use the same ones to reach the same hash.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
  return verify_message(key, sig, hash.data(), hash.size());
}

Result<void> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file) {
  if (auto s = check_key_id(key, sig); !s) return s;
  sodium_ready();
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!f) return fail("imza doğrulanamadı: indirilen dosya açılamadı");
  std::vector<std::uint8_t> buf(1 << 16);
  if (sig.prehashed) {
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
    // Hashing block by block keeps memory at one 64 KiB buffer whatever the file's size. fread
    // returns 0 at the end and on an error alike, so ferror has to be asked before the hash is
    // used.
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0) crypto_generichash_update(&st, buf.data(), n);
    if (std::ferror(f.get())) return fail("imza doğrulanamadı: indirilen dosya okunamadı");
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&st, hash.data(), hash.size());
    return verify_message(key, sig, hash.data(), hash.size());
  }
  // The legacy algorithm signs the whole data at once, so it has to be held in memory.
  std::vector<std::uint8_t> all;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0) {
    all.insert(all.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    // Tested after each block, so at most kMaxLegacyFile plus one block of 65536 bytes is held
    // before giving up.
    if (all.size() > kMaxLegacyFile)
      return fail(
          "imza doğrulanamadı: eski biçimdeki (önceden özetlenmemiş) imza yalnızca 1 MiB'a kadar dosyalarda kabul "
          "edilir");
  }
  if (std::ferror(f.get())) return fail("imza doğrulanamadı: indirilen dosya okunamadı");
  return verify_message(key, sig, all.data(), all.size());
}

// Ties a manifest's claims to what was signed. read_manifest checks no signature, so a manifest
// could pair a new version number with the signature of an older release or another platform; the
// signed comment must agree with both.
Result<void> check_signed_release(const PublicKey& key, const Signature& sig, std::string_view package,
                                  std::string_view version, std::string_view target) {
  if (auto s = check_key_id(key, sig); !s) return s;
  // Has to come before the comment is split: until this passes, its words are not known to be the
  // signer's.
  if (auto s = verify_global(key, sig); !s) return s;
  auto w = words(sig.trusted_comment);
  // The comment reads as package, version, target, for example "app 1.4.0 linux-x86_64"; further
  // words are ignored. Testing the count first keeps w[0] to w[2] in range.
  if (w.size() < 3 || w[0] != package)
    return fail("imzadaki güvenilir yorum bu uygulamanın sürümünü ve platformunu bildirmiyor: \"" +
                sig.trusted_comment + "\"");
  if (!same_version(w[1], version))
    return fail("imzalı sürüm bildirimdekinden farklı: imza " + std::string(w[1]) + " sürümü için, bildirim " +
                std::string(version) + " sunuyor");
  if (w[2] != target)
    return fail("imzalı platform bildirimdekinden farklı: imza " + std::string(w[2]) + " için, bu kurulum " +
                std::string(target));
  return {};
}

}  // namespace tivli::update

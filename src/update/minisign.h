#pragma once
// Readers for minisign public keys and signatures, and verification on libsodium.
// Inputs come from the network and the build configuration: every reader rejects
// malformed text with an error and never reads out of bounds.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "update/result.h"

namespace tivli::update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED": signs BLAKE2b-512 of the data; "Ed": signs the data itself
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The two-line text of a public key file.
Result<PublicKey> parse_public_key_text(std::string_view text);
// The Base64 text of that file, as the build configuration stores it.
Result<PublicKey> parse_public_key_base64(std::string_view b64);

// The four-line text of a signature file.
Result<Signature> parse_signature_text(std::string_view text);
// The Base64 text of that file, as the update manifest carries it.
Result<Signature> parse_signature_base64(std::string_view b64);

// Key id first (so a foreign key gives a clear text), then the signature over the
// data, then the global signature over signature and trusted comment.
Result<void> check_key_id(const PublicKey& key, const Signature& sig);
Result<void> verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data);
// Same for a file, hashed in chunks for prehashed signatures. The legacy algorithm
// needs the whole file in memory, so it is accepted only up to kMaxLegacyFile bytes.
Result<void> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file);
inline constexpr std::uintmax_t kMaxLegacyFile = 1 << 20;

// The release script signs the trusted comment "<package> <version> <target> <date>".
// Verifies the global signature (it needs no data), then that the comment names this
// package, the version the manifest offers and the target of this build: otherwise a
// manifest could offer an older signed archive as new, or another target's archive.
Result<void> check_signed_release(const PublicKey& key, const Signature& sig, std::string_view package,
                                  std::string_view version, std::string_view target);

// Hex form of a key id as the minisign tool prints it (most significant byte first).
std::string key_id_hex(const KeyId& id);

}  // namespace tivli::update

/*
 * Checks the parsing and verifying of minisign keys and signatures against ones the minisign tool
 * makes during the run. A signature text goes through a parser, and the parsed form then goes to
 * verify or verify_file with the data, or to check_signed_release, which judges the signed
 * comment. The tests share a temp folder, a data file and two key pairs made once for the suite:
 * ours is the key being trusted, theirs plays the foreign signer. Bad inputs are made by taking a
 * valid text apart into lines, changing one piece and joining it again.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "update/minisign_tool.h"

using namespace tivli::update;
using namespace tivli::update::testing;

namespace {

// A final newline yields no extra empty line, so a text that ends in one comes back unchanged from
// join.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

std::string join(const std::vector<std::string>& lines) {
  std::string s;
  for (auto& l : lines) s += l + "\n";
  return s;
}

// Meant for Base64 lines of valid texts. Four characters give at most three bytes, so a buffer as
// long as the input is large enough; it is then cut to the decoded length.
std::string decode(const std::string& b64) {
  std::string out(b64.size(), '\0');
  size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(), nullptr, &len,
                    nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(len);
  return out;
}

// Writes another key id into the signature line.
std::string with_key_id(const std::string& sig_text, const std::string& key_id8) {
  auto lines = lines_of(sig_text);
  std::string raw = decode(lines[1]);
  // The decoded line holds 2 bytes of algorithm, 8 of key id and 64 of signature. The new id must
  // be exactly 8 bytes, or the signature behind it would shift.
  raw.replace(2, 8, key_id8);
  lines[1] = base64(raw);
  return join(lines);
}

// The second line of a public key file starts the same way, with 2 bytes of algorithm before the 8
// of the id; the 32-byte key follows.
std::string key_id_bytes(const KeyPair& k) { return decode(lines_of(read_text(k.pub))[1]).substr(2, 8); }

// A view without a copy: the string must outlive the use of the span.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class Minisign : public ::testing::Test {
 protected:
  // Runs once for the suite, since each key pair costs a run of the external tool. The folder
  // comes first because the keys and the data file are written into it.
  static void SetUpTestSuite() {
    dir = new TempDir;
    ours = new KeyPair(make_key(dir->path, "ours"));
    theirs = new KeyPair(make_key(dir->path, "theirs"));
    write_text(dir->path / "data", data);
  }
  static void TearDownTestSuite() {
    delete ours;
    delete theirs;
    // Deleting the folder object removes the key files from disk; the pairs hold nothing but
    // paths.
    delete dir;
  }
  static PublicKey our_key() { return *parse_public_key_base64(ours->pub_b64()); }

  static inline TempDir* dir;
  static inline KeyPair* ours;
  static inline KeyPair* theirs;
  // The length is given because the text contains a zero byte; without it the string would end
  // after the 21 visible characters. The 25 bytes are those 21, the three escapes and the
  // literal's closing zero.
  static inline const std::string data = std::string("release archive bytes\0\x01\xff", 25);
};

TEST_F(Minisign, AcceptsSignaturesOfBothAlgorithms) {
  for (bool legacy : {false, true}) {
    std::string text = sign(*ours, dir->path / "data", legacy);
    auto sig = parse_signature_base64(base64(text));
    ASSERT_TRUE(sig) << sig.error();
    // Parsing must tell the two algorithms apart, as verification hashes the data first for one
    // and not for the other.
    EXPECT_EQ(sig->prehashed, !legacy);
    auto key = our_key();
    EXPECT_TRUE(verify(key, *sig, bytes(data))) << (legacy ? "legacy" : "prehashed");
    // The file form must agree with the in-memory form above for both algorithms.
    auto s = verify_file(key, *sig, dir->path / "data");
    EXPECT_TRUE(s) << (s ? "" : s.error());
  }
}

// The trusted comment is checked only once its global signature verifies, and must name this
// package, the offered version and this target, as the release script writes it.
TEST_F(Minisign, SignedReleaseCommentMustMatchTheOffer) {
  // Acceptance needs the package, the version and the target to match. A leading v in the offer is
  // ignored, but "0.4.0+b1" against "0.4.0+b2" is refused although the two have equal precedence,
  // so comparing precedence alone would not do. With an empty comment the helper passes none and
  // the tool writes its default, which names no release.
  struct Case {
    const char* name;
    std::string comment;
    const char* version;   // what the manifest offers
    const char* expected;  // substring of the refusal, nullptr: accepted
  } cases[] = {
      {"release script's comment", "tivli-desktop 0.4.0 linux-x86_64 2026-12-13T08:00:00Z", "0.4.0", nullptr},
      {"manifest writes a leading v", "tivli-desktop 0.4.0 linux-x86_64 2026-12-13T08:00:00Z", "v0.4.0", nullptr},
      {"pre-release", "tivli-desktop 0.4.0-rc.1 linux-x86_64 x", "0.4.0-rc.1", nullptr},
      {"older version (rollback)", "tivli-desktop 0.3.9 linux-x86_64 x", "0.4.0",
       "imza 0.3.9 sürümü için, bildirim 0.4.0"},
      {"release candidate for the release", "tivli-desktop 0.4.0-rc.1 linux-x86_64 x", "0.4.0", "imzalı sürüm"},
      {"other build metadata", "tivli-desktop 0.4.0+b1 linux-x86_64 x", "0.4.0+b2", "imzalı sürüm"},
      {"other target", "tivli-desktop 0.4.0 darwin-aarch64 x", "0.4.0",
       "imza darwin-aarch64 için, bu kurulum linux-x86_64"},
      {"other package", "other-app 0.4.0 linux-x86_64 x", "0.4.0", "bildirmiyor"},
      {"minisign's default comment", "", "0.4.0", "bildirmiyor"},
      {"version only", "tivli-desktop 0.4.0", "0.4.0", "bildirmiyor"},
      {"not a version", "tivli-desktop latest linux-x86_64 x", "0.4.0", "imzalı sürüm"},
  };
  auto key = our_key();
  for (auto& c : cases) {
    auto sig = parse_signature_text(sign(*ours, dir->path / "data", false, c.comment));
    ASSERT_TRUE(sig) << c.name << ": " << sig.error();
    // No data is passed: this judges the signed comment, and the file itself is a matter for
    // verify or verify_file.
    auto s = check_signed_release(key, *sig, "tivli-desktop", c.version, "linux-x86_64");
    if (!c.expected) {
      EXPECT_TRUE(s) << c.name << ": " << s.error();
      continue;
    }
    ASSERT_FALSE(s) << c.name;
    EXPECT_NE(s.error().find(c.expected), std::string::npos) << c.name << ": " << s.error();
  }

  // A comment rewritten to match the offer no longer matches its global signature.
  auto sig = parse_signature_text(sign(*ours, dir->path / "data", false, "tivli-desktop 0.3.9 linux-x86_64 x"));
  ASSERT_TRUE(sig);
  // Changed after parsing, so the text now fits the offer while the global signature still covers
  // the old one. The refusal must come from the signature, since a comparison of the text would
  // succeed.
  sig->trusted_comment = "tivli-desktop 0.4.0 linux-x86_64 x";
  auto s = check_signed_release(key, *sig, "tivli-desktop", "0.4.0", "linux-x86_64");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("güvenilir yorum imzayla eşleşmiyor"), std::string::npos) << s.error();
  // The comment is right and properly signed, but with the other key, so the key must be what
  // refuses it.
  auto foreign = parse_signature_text(sign(*theirs, dir->path / "data", false, "tivli-desktop 0.4.0 linux-x86_64 x"));
  ASSERT_TRUE(foreign);
  s = check_signed_release(key, *foreign, "tivli-desktop", "0.4.0", "linux-x86_64");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("başka bir anahtarla"), std::string::npos) << s.error();
}

// The legacy algorithm has no streaming form; a file above the limit is refused, not read whole.
TEST_F(Minisign, LegacySignatureOfALargeFileIsRefused) {
  const auto big = dir->path / "big";
  // One byte above the limit, the smallest size that must be refused.
  write_text(big, std::string(kMaxLegacyFile + 1, 'x'));
  auto key = our_key();
  auto legacy = parse_signature_text(sign(*ours, big, true));
  ASSERT_TRUE(legacy);
  auto s = verify_file(key, *legacy, big);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("1 MiB"), std::string::npos) << s.error();
  auto prehashed = parse_signature_text(sign(*ours, big, false));
  ASSERT_TRUE(prehashed);
  // The same file passes with the prehashed algorithm, so the refusal above depends on the
  // algorithm and not on size alone.
  EXPECT_TRUE(verify_file(key, *prehashed, big));
}

TEST_F(Minisign, KeyTextKeepsIdAndKey) {
  auto key = parse_public_key_text(read_text(ours->pub));
  ASSERT_TRUE(key) << key.error();
  // The tool prints the id in its comment, without leading zeros.
  std::string id = key_id_hex(key->key_id);
  // "00A1" loses its first two characters and becomes "A1". For an id of zeros alone the search
  // finds nothing, and the minimum with size - 1 leaves a single "0".
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  // The word before the id and the newline after it keep a match on just part of the printed id
  // from passing.
  EXPECT_NE(read_text(ours->pub).find("key " + id + "\n"), std::string::npos) << read_text(ours->pub);
  // The Base64 form the build configuration stores reads as the same key.
  auto stored = parse_public_key_base64(ours->pub_b64());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->key_id, key->key_id);
  EXPECT_EQ(stored->key, key->key);
}

TEST_F(Minisign, RefusesTamperedOrForeignInput) {
  const std::string good = sign(*ours, dir->path / "data");
  const std::string foreign = sign(*theirs, dir->path / "data");
  std::string flipped = data;
  // Changes the lowest bit of one byte, so the length stays the same and only the content differs.
  flipped[3] ^= 0x01;
  auto tc = lines_of(good);
  // Index 2 is the trusted comment line. The signature of the data stays valid, so only the global
  // signature can reveal this change.
  tc[2] += "x";
  struct Case {
    const char* name;
    // Copying our key id onto a foreign signature gets it past the id comparison, and the
    // cryptographic check has to refuse it. The reverse, a good signature with a changed id, is
    // already refused for its key.
    std::string sig;
    std::string data;
    const char* expected;
  } cases[] = {
      {"signed by another key", foreign, data, "başka bir anahtarla"},
      {"another key posing with our key id", with_key_id(foreign, key_id_bytes(*ours)), data,
       "dosya imzayla eşleşmiyor"},
      {"key id changed", with_key_id(good, "12345678"), data, "başka bir anahtarla"},
      {"one byte of the data flipped", good, flipped, "dosya imzayla eşleşmiyor"},
      {"trusted comment altered", join(tc), data, "güvenilir yorum"},
  };
  auto key = our_key();
  for (auto& c : cases) {
    auto sig = parse_signature_text(c.sig);
    // The damage here leaves the form intact, so each text must still parse and the refusal must
    // come from verify.
    ASSERT_TRUE(sig) << c.name << ": " << sig.error();
    auto s = verify(key, *sig, bytes(c.data));
    ASSERT_FALSE(s) << c.name;
    EXPECT_NE(s.error().find(c.expected), std::string::npos) << c.name << ": " << s.error();
  }
}

TEST_F(Minisign, RejectsMalformedText) {
  const std::string good = sign(*ours, dir->path / "data");
  auto l = lines_of(good);
  std::string raw = decode(l[1]);
  std::string bad_alg = raw;
  // Changes the second of the two algorithm bytes and keeps the length, so the algorithm check is
  // what refuses it.
  bad_alg[1] = 'X';
  const std::string pub = read_text(ours->pub);
  auto pl = lines_of(pub);

  // Four lines are required, and each row breaks one rule. The lengths miss by one byte: 73 and 75
  // instead of 74 for the signature line, 63 instead of 64 for the global signature.
  std::vector<std::pair<const char*, std::string>> sigs = {
      {"empty", ""},
      {"three lines", join({l[0], l[1], l[2]})},
      {"five lines", good + "more\n"},
      {"no untrusted prefix", join({"comment: x", l[1], l[2], l[3]})},
      {"no trusted prefix", join({l[0], l[1], "comment: x", l[3]})},
      {"signature line not Base64", join({l[0], "!!!!", l[2], l[3]})},
      {"signature line short", join({l[0], base64(raw.substr(0, 73)), l[2], l[3]})},
      {"signature line long", join({l[0], base64(raw + "x"), l[2], l[3]})},
      {"unknown algorithm", join({l[0], base64(bad_alg), l[2], l[3]})},
      {"global signature short", join({l[0], l[1], l[2], base64(std::string(63, 'a'))})},
      {"global signature missing", join({l[0], l[1], l[2], ""})},
      {"huge", std::string(1 << 20, 'A')},
  };
  for (auto& [name, text] : sigs) {
    auto r = parse_signature_text(text);
    EXPECT_FALSE(r) << name;
    // The Base64 entry point must refuse the same texts once they are wrapped, so neither route is
    // more lenient.
    EXPECT_FALSE(parse_signature_base64(base64(text))) << name;
  }
  EXPECT_FALSE(parse_signature_base64("not base64 ***"));
  EXPECT_FALSE(parse_signature_base64(""));

  // The key line is cut to 41 of its 42 bytes in one row. In the last, "ED" marks a prehashed
  // signature, whereas a key starts with "Ed".
  std::vector<std::pair<const char*, std::string>> keys = {
      {"empty", ""},
      {"one line", join({pl[0]})},
      {"three lines", pub + "x\n"},
      {"no untrusted prefix", join({"hello", pl[1]})},
      {"key line short", join({pl[0], base64(decode(pl[1]).substr(0, 41))})},
      {"signature algorithm of a signature", join({pl[0], base64("ED" + decode(pl[1]).substr(2))})},
  };
  for (auto& [name, text] : keys) {
    EXPECT_FALSE(parse_public_key_text(text)) << name;
    EXPECT_FALSE(parse_public_key_base64(base64(text))) << name;
  }
  // Line ends written on another system and a wrapped Base64 text are fine.
  EXPECT_TRUE(parse_public_key_text(pl[0] + "\r\n" + pl[1] + "\r\n"));
  std::string wrapped = ours->pub_b64();
  // Position 76 lies inside the encoded text, so the line break falls between Base64 characters
  // and not at the end.
  wrapped.insert(76, "\n");
  EXPECT_TRUE(parse_public_key_base64(wrapped + "\n"));
}

// Random damage to valid texts must give errors or valid results, never a crash.
TEST_F(Minisign, SurvivesRandomDamage) {
  const std::string sig = sign(*ours, dir->path / "data");
  const std::string pub = read_text(ours->pub);
  // A fixed seed repeats the same damage on each run, so a failure can be reproduced.
  std::mt19937 rng(42);
  auto key = our_key();
  for (int i = 0; i < 3000; ++i) {
    std::string s = (i % 2) ? sig : pub;
    int edits = 1 + rng() % 4;
    // Erasing may empty the text, and the position below is a remainder by its size, which must
    // not be zero.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      size_t pos = rng() % s.size();
      switch (rng() % 3) {
        case 0: s[pos] = static_cast<char>(rng()); break;
        // Up to 8 characters go; erase stops at the end of the string by itself, so a position
        // near the end is fine.
        case 1: s.erase(pos, 1 + rng() % 8); break;
        default: s.insert(pos, 1, static_cast<char>(rng())); break;
      }
    }
    // A text that still parses goes on to verify, so the fields of a damaged signature are
    // exercised too. Both kinds of text are given to both kinds of parser.
    if (auto r = parse_signature_text(s)) (void)verify(key, *r, bytes(data));
    (void)parse_public_key_text(s);
    (void)parse_signature_base64(s);
    (void)parse_public_key_base64(base64(s));
  }
}

}  // namespace

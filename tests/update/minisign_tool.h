/*
 * Gives the update tests whole-file reading and writing, Base64 through libsodium, a self-removing
 * folder and the minisign commands. make_key leaves two files in a folder and returns their paths,
 * and sign uses the secret one to produce a signature text. The tool is run through the shell,
 * must be on the search path, and a failing run throws.
 */
#pragma once
// Key pairs and signatures made by the minisign tool during the test, in a temp folder.
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tivli::update::testing {

// A file that cannot be opened reads as an empty string.
inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

inline std::string base64(const std::string& bytes) {
  // The length includes the closing zero that libsodium writes: 3 bytes give 4 characters plus 1,
  // so 5.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // terminating NUL
  return out;
}

// Keeps spaces in a path from splitting the shell command. The path must not contain a single
// quote, which would end the quoting.
inline std::string quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// A temp folder removed at the end of the test.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tivli-test-XXXXXX").string();
    // mkdtemp replaces the X's in the string's own buffer and returns a pointer to it, so the
    // result is the real name.
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // Taking an error code keeps remove_all from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

struct KeyPair {
  std::filesystem::path pub, sec;
  std::string pub_b64() const { return base64(read_text(pub)); }
};

inline KeyPair make_key(const std::filesystem::path& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
  // -W makes a key without a password, so the tool does not stop to ask for one; -f lets it
  // overwrite existing files.
  std::string cmd = "minisign -G -W -f -p " + quote(k.pub) + " -s " + quote(k.sec) + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign -G failed");
  return k;
}

// Signs `file` and returns the signature file's text. legacy: the "Ed" algorithm.
inline std::string sign(const KeyPair& k, const std::filesystem::path& file, bool legacy = false,
                        const std::string& trusted = "") {
  // The signature lies beside the signed file, so signing that file again replaces it; callers
  // keep the returned text.
  std::filesystem::path sig = file.string() + ".minisig";
  std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quote(k.sec) + " -m " + quote(file) +
                    " -x " + quote(sig) + (trusted.empty() ? "" : " -t '" + trusted + "'") + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign -S failed");
  return read_text(sig);
}

}  // namespace tivli::update::testing

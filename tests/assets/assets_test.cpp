// The embedded page table against the page build it was made from.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "assets/assets.h"

namespace fs = std::filesystem;
using namespace tivli;

namespace {

// Compares the page table compiled into the program with the build directory on disk. The fixture
// initialises libsodium and skips its tests when /index.html is absent from the table; the bridge
// script test stands outside the fixture and still runs in such a build. The fixture's tests list
// entries with assets::paths(), look them up with find_page and compare the results with the disk
// files or with values computed from the bodies. A file that cannot be opened reads as empty
// contents, without an exception.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Spells the hash the way a Content-Security-Policy source does. The length macro counts the
// closing NUL, so b64 has 45 bytes for 44 characters and can be read as a C string.
std::string csp(const std::string& bytes) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, d, sizeof d, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

bool has_pages() {
  auto p = assets::paths();
  return std::find(p.begin(), p.end(), "/index.html") != p.end();
}

class Assets : public ::testing::Test {
 protected:
  // sodium_init returns 0 the first time and 1 once initialised, so later tests of the fixture
  // pass too. A skip here also keeps the test body from running.
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    if (!has_pages()) GTEST_SKIP() << "built without pages (no npm and no ui/dist)";
  }
};

}  // namespace

TEST_F(Assets, TableHoldsThePagesAndTheirHashedAssets) {
  std::vector<std::string> names;
  for (const auto& p : assets::paths()) names.push_back(p);
  for (const char* page : {"/index.html", "/quick.html", "/settings.html"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), page), names.end()) << page;
  }
  for (const char* pattern :
       {"main-[^.]+\\.js", "quick-[^.]+\\.js", "settings-[^.]+\\.js", "core-[^.]+\\.js", "core-[^.]+\\.css"}) {
    // regex_match must fit the whole path and [^.]+ cannot cross a dot, so main-x.js.map would not
    // count as the main script.
    const std::regex re(std::string("/assets/") + pattern);
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [&](const auto& n) { return std::regex_match(n, re); }), 1)
        << pattern;
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// Leading slashes and the .html ending are optional, and a query or fragment is cut off:
// /quick.html?x=1#y finds /quick.html. The other paths here fall back to the index page, since
// case counts and .. is not resolved.
TEST_F(Assets, LookupFallbacks) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"index.html", "/index.html"},
      {"/quick.html", "/quick.html"},
      {"quick.html", "/quick.html"},
      {"/settings", "/settings.html"},
      {"settings", "/settings.html"},
      {"//settings.html", "/settings.html"},
      {"/quick.html?x=1#y", "/quick.html"},
      {"/unknown", "/index.html"},
      {"/assets", "/index.html"},
      {"/../settings.html", "/index.html"},
      {"/QUICK.html", "/index.html"},
  };
  for (const auto& [in, want] : cases) {
    const auto page = assets::find_page(in);
    EXPECT_TRUE(page) << in;
    EXPECT_EQ(page.path, want) << in;
  }
}

TEST_F(Assets, BodiesRoundTripWithContentTypes) {
  for (const auto& p : assets::paths()) {
    const auto page = assets::find_page(p);
    // An unknown path also yields a page, the index, so the returned path has to be compared to
    // prove that this entry was found.
    ASSERT_EQ(page.path, p);
    // The leading slash must go: joining an absolute path would make fs::path discard the build
    // directory.
    EXPECT_EQ(page.body, read(fs::path(TIVLI_ASSETS_DIST) / p.substr(1))) << p;
    const std::string ext = fs::path(p).extension().string();
    const std::string want = ext == ".html"  ? "text/html"
                             : ext == ".js"  ? "text/javascript"
                             : ext == ".css" ? "text/css"
                                             : page.mime;
    EXPECT_EQ(page.mime, want) << p;
  }
}

TEST_F(Assets, PagesReferOnlyToEmbeddedAssets) {
  const auto names = assets::paths();
  const std::regex ref(R"((?:src|href)="(/assets/[^"]+)\")");
  for (const char* page : {"/index.html", "/quick.html", "/settings.html"}) {
    const std::string html = assets::find_page(page).body;
    int refs = 0;
    for (std::sregex_iterator it(html.begin(), html.end(), ref), end; it != end; ++it, ++refs) {
      EXPECT_NE(std::find(names.begin(), names.end(), (*it)[1].str()), names.end()) << page << " -> " << (*it)[1];
    }
    EXPECT_EQ(refs, 3) << page << ": its script, the shared module and the stylesheet";
  }
}

TEST_F(Assets, ScriptHashesMatchTheBytes) {
  std::vector<std::string> want;
  for (const auto& p : assets::paths()) {
    if (p.ends_with(".js")) want.push_back(csp(assets::find_page(p).body));
  }
  EXPECT_EQ(want.size(), 4u);
  // Vector equality makes the order count too: the hashes follow the order of paths().
  EXPECT_EQ(assets::script_hashes(), want);
  // Two quotes, the seven characters of sha256- and 44 characters for 32 bytes in padded base64,
  // 53 in all.
  for (const auto& h : want) EXPECT_EQ(h.size(), 2 + 7 + 44u) << h;
}

TEST(AssetsBridge, FleetBridgeIsEmbeddedUnchanged) {
  std::error_code ec;
  const std::string want = fs::is_regular_file(TIVLI_ASSETS_BRIDGE, ec) ? read(TIVLI_ASSETS_BRIDGE) : "";
  const auto got = assets::fleet_bridge_script();
  EXPECT_EQ(got.size(), want.size());
  // A plain truth check keeps a mismatch from printing both scripts in full.
  EXPECT_TRUE(got == want) << "embedded bridge differs from " << TIVLI_ASSETS_BRIDGE;
}

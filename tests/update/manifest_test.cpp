/*
 * Checks how the JSON of an update manifest becomes an offer. read_manifest takes the body, the
 * installed version and a target, and answers in two layers: an error text, or a success that may
 * hold no update when the version is not greater. The tests therefore look at the outer result
 * first and at the inner one after it. They share one installed version and name the target
 * "linux-x86_64" themselves, so the results do not depend on the machine running them.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

using namespace tivli::update;

namespace {

// Taken as the installed version throughout. It is dereferenced without a check before the tests
// run, so the text must be a full three-part version.
const Version kCurrent = *parse_version("0.3.0");

// Not being offered is a success without a value, not an error. "0.3.0+build.7" ranks equal to
// 0.3.0 because build metadata does not count, and "0.3.0-rc.1" ranks below it, while
// "0.4.0-beta.1" is a pre-release that is still greater.
TEST(Manifest, OffersOnlyGreaterVersions) {
  struct Case {
    const char* version;
    bool offered;
  } cases[] = {{"0.3.0", false}, {"0.2.9", false},       {"0.3.0-rc.1", false}, {"0.3.0+build.7", false},
               {"0.3.1", true},  {"0.4.0-beta.1", true}, {"1.0.0", true}};
  for (auto c : cases) {
    std::string body = std::string(R"({"version":")") + c.version +
                       R"(","platforms":{"linux-x86_64":{"url":"https://u/a.tar.gz","signature":"c2ln"}}})";
    auto r = read_manifest(body, kCurrent, "linux-x86_64");
    ASSERT_TRUE(r) << c.version << ": " << r.error();
    EXPECT_EQ(r->has_value(), c.offered) << c.version;
  }
}

TEST(Manifest, ReadsFields) {
  struct Case {
    const char* name;
    const char* body;
    std::optional<std::string> notes;
    std::string url;
  } cases[] = {
      {"platform entry with notes",
       R"({"version":"0.4.0","notes":"Düzeltmeler","pub_date":"2026-12-01T10:00:00Z",
           "platforms":{"linux-aarch64":{"url":"https://x/arm","signature":"A"},
                        "linux-x86_64":{"url":"https://x/amd","signature":"S"}}})",
       "Düzeltmeler", "https://x/amd"},
      {"name instead of version, notes null", R"({"name":"v0.4.0","notes":null,"url":"https://x/top","signature":"S"})",
       std::nullopt, "https://x/top"},
      {"no notes, top-level entry", R"({"version":"0.4.0","url":"https://x/top","signature":"S"})", std::nullopt,
       "https://x/top"},
  };
  for (auto& c : cases) {
    auto r = read_manifest(c.body, kCurrent, "linux-x86_64");
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    ASSERT_TRUE(r->has_value()) << c.name;
    // The first star opens the result, the second the optional inside it; both were asserted
    // above.
    const Update& u = **r;
    EXPECT_EQ(u.notes, c.notes) << c.name;
    EXPECT_EQ(u.url, c.url) << c.name;
    // In the first row the entry for the other target comes first and carries "A", so "S" shows
    // that the entry was chosen by target and not by position.
    EXPECT_EQ(u.signature, "S") << c.name;
  }
  // Only the first row has a date, so the version and date fields are checked on it alone.
  auto r = read_manifest(cases[0].body, kCurrent, "linux-x86_64");
  EXPECT_EQ((*r)->version, "0.4.0");
  EXPECT_EQ((*r)->pub_date, "2026-12-01T10:00:00Z");
}

TEST(Manifest, FailsWithClearTexts) {
  // The bodies that parse as objects are each wrong in one respect, so the expected text shows
  // which check answered. "4.1" fails for want of a third number, and an entry for another target
  // counts as no entry.
  struct Case {
    const char* name;
    const char* body;
    const char* expected;
  } cases[] = {
      {"invalid JSON", "{\"version\": ", "geçerli JSON değil"},
      {"not an object", "[1,2]", "JSON nesnesi değil"},
      {"no version", R"({"notes":"x"})", "sürüm yok"},
      {"version not a string", R"({"version":4})", "\"version\" metin değil"},
      {"version not semantic", R"({"version":"4.1"})", "geçersiz sürüm"},
      {"no entry for the target", R"({"version":"0.4.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
       "(linux-x86_64) kayıt yok"},
      {"no platforms and no top-level entry", R"({"version":"0.4.0"})", "(linux-x86_64) kayıt yok"},
      {"entry without signature", R"({"version":"0.4.0","platforms":{"linux-x86_64":{"url":"u"}}})", "imza yok"},
      {"notes not a string", R"({"version":"0.4.0","notes":5,"url":"u","signature":"s"})", "\"notes\" metin değil"},
      {"platforms not an object", R"({"version":"0.4.0","platforms":[]})", "nesne değil"},
  };
  for (auto& c : cases) {
    auto r = read_manifest(c.body, kCurrent, "linux-x86_64");
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.expected), std::string::npos) << c.name << ": " << r.error();
  }
}

// The same body with version 0.4.0 is an error in the table above. It succeeds here because the
// version is compared before the entry is looked up.
TEST(Manifest, EntryOfAVersionNotOfferedIsNotNeeded) {
  auto r = read_manifest(R"({"version":"0.3.0"})", kCurrent, "linux-x86_64");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->has_value());
}

// The value depends on the platform the test is built for, so membership in the known names is
// what can be checked.
TEST(Manifest, TargetOfThisBuild) {
  auto t = current_target();
  EXPECT_TRUE(t == "linux-x86_64" || t == "linux-aarch64" || t == "darwin-x86_64" || t == "darwin-aarch64") << t;
}

}  // namespace

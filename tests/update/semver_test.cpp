/*
 * Checks how versions are parsed and ordered: parse_version gives nothing for a malformed text,
 * and compare returns a negative, zero or positive number for two parsed ones.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

using tivli::update::compare;
using tivli::update::parse_version;

// Neighbours show one rule each: a number ranks below a word ("alpha.1" before "alpha.beta"),
// numbers compare by value ("beta.2" before "beta.11"), and a release follows its candidates. The
// last major number is the largest that fits in 64 bits.
TEST(Semver, PrecedenceFollowsTheStandardChain) {
  // Each version is lower than the next one.
  const char* chain[] = {"0.2.9",
                         "0.3.0-alpha",
                         "0.3.0-alpha.1",
                         "0.3.0-alpha.beta",
                         "0.3.0-beta",
                         "0.3.0-beta.2",
                         "0.3.0-beta.11",
                         "0.3.0-rc.1",
                         "0.3.0",
                         "0.3.1",
                         "0.10.0",
                         "1.0.0",
                         "18446744073709551615.0.0"};
  for (size_t i = 0; i + 1 < std::size(chain); ++i) {
    auto a = parse_version(chain[i]), b = parse_version(chain[i + 1]);
    ASSERT_TRUE(a && b) << chain[i] << " / " << chain[i + 1];
    EXPECT_LT(compare(*a, *b), 0) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(compare(*b, *a), 0) << chain[i + 1] << " > " << chain[i];
  }
}

// Neither build metadata nor one leading v affects the order.
TEST(Semver, EqualPrecedence) {
  struct Case {
    const char* a;
    const char* b;
  } cases[] = {
      {"0.3.0", "0.3.0"}, {"0.3.0+build.1", "0.3.0+other"}, {"v0.3.0", "0.3.0"}, {"1.0.0-rc.1+x", "1.0.0-rc.1"}};
  for (auto c : cases) {
    auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    EXPECT_EQ(compare(*a, *b), 0) << c.a << " == " << c.b;
  }
}

TEST(Semver, RejectsWhatIsNotASemanticVersion) {
  // The twenty nines exceed 64 bits and must be refused, not wrapped around. Numeric parts,
  // including those of a pre-release, may not start with a zero.
  for (const char* s :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
        "1.2.3-a_b", " 1.2.3", "1.2.3 ", "-1.2.3", "1.2.x", "99999999999999999999.0.0", "vv1.2.3", "1.2.3-ä"}) {
    EXPECT_FALSE(parse_version(s)) << '"' << s << '"';
  }
}

TEST(Semver, KeepsParts) {
  auto v = parse_version("1.22.333-rc.1+sha.5114f85");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 22u);
  EXPECT_EQ(v->patch, 333u);
  // The pre-release is split at its dots, with numbers kept as text; the build part stays whole.
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, "sha.5114f85");
}

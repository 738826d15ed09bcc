/*
 * Checks the text helpers on literal strings: JSON quoting, counting, cutting and validating
 * UTF-8, and trimming Unicode white space.
 */
#include <gtest/gtest.h>

#include "util/text.h"

namespace tivli::util {
namespace {

TEST(JsonStringLiteral, EscapesExactlyWhatRfc8259Requires) {
  // Both fields are std::string and not pointers, so the case with an embedded NUL keeps all five
  // bytes.
  const struct {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"line\nbreak\r\t\b\f", R"("line\nbreak\r\t\b\f")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"ğüşıöç — ✓", "\"ğüşıöç — ✓\""},
      {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},  // U+2028 is copied unchanged
      {"</script>", R"("</script>")"},
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string_literal(c.in), c.out) << c.in;
}

TEST(Utf8, LengthPrefixAndValidity) {
  // Characters are counted, not bytes: the text takes 2+2+3+4+1 = 12 bytes but has length 5, and
  // its prefix of 3 is 7 bytes long.
  EXPECT_EQ(utf8_length("ığ€😀a"), 5u);
  EXPECT_EQ(utf8_prefix("ığ€😀a", 3), "ığ€");
  EXPECT_EQ(utf8_prefix("ab", 10), "ab");
  EXPECT_TRUE(is_valid_utf8("ığ€😀"));
  for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
  // Invalid bytes count as one character each and are never split further.
  EXPECT_EQ(utf8_length("a\xFF"
                        "b"),
            3u);
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode("  \t\n x y \xE3\x80\x80\xC2\xA0"), "x y");
  EXPECT_EQ(trim_unicode("\xE2\x80\x83"), "");
  EXPECT_TRUE(is_blank("  \t"));
  EXPECT_FALSE(is_blank(" a "));
}

}  // namespace
}  // namespace tivli::util

#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/text.h"

namespace tivli::util {
namespace {

// How the decoder splits a text: each valid character as its value, each invalid subpart as -n
// for its length in bytes.
std::vector<long> steps(std::string_view text) {
  std::vector<long> out;
  for (size_t i = 0; i < text.size();) {
    const Utf8Step s = decode_utf8(text, i);
    EXPECT_GE(s.length, 1u);
    out.push_back(s.valid ? static_cast<long>(s.cp) : -static_cast<long>(s.length));
    i += s.length;
  }
  return out;
}

TEST(Utf8Decoder, SplitsTextIntoCharactersAndMaximalInvalidSubparts) {
  const struct {
    const char* name;
    std::string text;
    std::vector<long> steps;
  } cases[] = {
      {"ascii and nul", std::string("a\0b", 3), {'a', 0, 'b'}},
      {"one of each length", "\x7F\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", {0x7F, 0x80, 0x800, 0x10000}},
      {"largest of each length", "\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF", {0x7FF, 0xFFFF, 0x10FFFF}},
      {"turkish and emoji", "ığ😀", {0x131, 0x11F, 0x1F600}},
      {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", {0xD7FF, 0xE000}},
      // Overlong forms: C0/C1 can never start a character; E0 and F0 need a large enough next byte.
      {"overlong two bytes", "\xC0\xAF", {-1, -1}},
      {"overlong C1", "\xC1\xBF", {-1, -1}},
      {"overlong three bytes", "\xE0\x80\xAF", {-1, -1, -1}},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", {-1, -1, -1, -1}},
      // Surrogates are not scalar values.
      {"high surrogate", "\xED\xA0\x80", {-1, -1, -1}},
      {"low surrogate", "\xED\xBF\xBF", {-1, -1, -1}},
      // Past U+10FFFF.
      {"U+110000", "\xF4\x90\x80\x80", {-1, -1, -1, -1}},
      {"F5 lead", "\xF5\x80\x80\x80", {-1, -1, -1, -1}},
      {"FF", "\xFF", {-1}},
      // Truncated: the lead byte and the continuation bytes seen are one error; what follows starts afresh.
      {"truncated two at end", "\xC3", {-1}},
      {"truncated three at end", "\xE2\x82", {-2}},
      {"truncated four at end", "\xF0\x9F\x98", {-3}},
      {"truncated before ascii",
       "\xE2\x82"
       "A",
       {-2, 'A'}},
      {"truncated before a lead", "\xF0\x9F\xC3\xA4", {-2, 0xE4}},
      {"lone continuation", "\x80\xBF", {-1, -1}},
  };
  for (const auto& c : cases) EXPECT_EQ(steps(c.text), c.steps) << c.name;
  EXPECT_EQ(decode_utf8("ab", 2).length, 0u);
}

TEST(Utf8Decoder, EncodingRoundTripsEveryLengthAndSanitizingReplacesEachSubpartOnce) {
  for (const char32_t cp : {U'\0', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
    std::string bytes;
    append_utf8(bytes, cp);
    const Utf8Step s = decode_utf8(bytes, 0);
    EXPECT_TRUE(s.valid) << static_cast<long>(cp);
    EXPECT_EQ(s.cp, cp);
    EXPECT_EQ(s.length, bytes.size());
  }
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  EXPECT_EQ(utf8_sanitize("ığ😀"), "ığ😀");
  EXPECT_EQ(utf8_sanitize("a\xE2\x82"
                          "b\xFF\xC0\xAF"),
            "a" + r + "b" + r + r + r);
  EXPECT_EQ(utf8_sanitize("\xED\xA0\x80"), r + r + r);
}

// The text helpers count and cut by the same characters.
TEST(Utf8Decoder, TextHelpersAgreeWithIt) {
  EXPECT_FALSE(is_valid_utf8("ok \xE2\x82"));
  EXPECT_TRUE(is_valid_utf8("\xF4\x8F\xBF\xBF"));
  EXPECT_EQ(utf8_length("a\xE2\x82"
                        "b"),
            3u);
  EXPECT_EQ(utf8_prefix("\xE2\x82"
                        "b",
                        1),
            "\xE2\x82");
}

}  // namespace
}  // namespace tivli::util

/*
 * Pins down decoding of percent-escapes and of form-encoded queries with tables of input and exact
 * expected output. Raw percent-decoding yields bytes and leaves a plus sign alone, while form
 * parsing builds ordered pairs, turns plus into a space and replaces invalid UTF-8. The last test
 * takes a parsed result and looks values up by key.
 */
#include "url/form.h"

#include <gtest/gtest.h>

namespace {

using tivli::url::FormPairs;

// A percent sign without two hex digits after it stays literal, and decoding resumes at the next
// character. So "%%41" keeps its first sign and turns the rest into "A", giving "%A".
TEST(PercentDecode, Table) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"%41%4a%4A", "AJJ"},
      {"%", "%"},
      {"%4", "%4"},
      {"100%", "100%"},
      {"%g1%1g", "%g1%1g"},
      {"%%41", "%A"},
      {"%FF%00", std::string("\xFF\0", 2)},  // bytes, not text
      {"a+b", "a+b"},                        // "+" is only special in forms
  };
  for (const auto& c : cases) EXPECT_EQ(tivli::url::percent_decode(c.in), c.out) << c.in;
}

// Splitting comes before decoding: in "a%2Bb=c%26d%3De" the escaped & and = end up inside the
// value instead of dividing it. The first = separates key from value, so "a=b=c" gives "b=c".
// Empty segments between & signs are dropped, but "=v" is kept with an empty key.
TEST(ParseForm, Table) {
  struct Case {
    std::string query;
    FormPairs pairs;
  };
  const Case cases[] = {
      {"", {}},
      {"q=Merhaba+d%C3%BCnya&send=1", {{"q", "Merhaba dünya"}, {"send", "1"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
      {"&&a=1&&", {{"a", "1"}}},
      {"flag", {{"flag", ""}}},
      {"=v", {{"", "v"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a%2Bb=c%26d%3De", {{"a+b", "c&d=e"}}},
      {"p=%2Fstudio%2Fabc", {{"p", "/studio/abc"}}},
      {"p=/studio?x#y", {{"p", "/studio?x#y"}}},
      {"bad=%zz%4+%", {{"bad", "%zz%4 %"}}},
      {"x=%FF", {{"x", "\xEF\xBF\xBD"}}},                                // lone byte -> U+FFFD
      {"x=%C3%28", {{"x", "\xEF\xBF\xBD("}}},                            // truncated sequence
      {"x=%ED%A0%80", {{"x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},  // surrogate
      {"x=\xFF", {{"x", "\xEF\xBF\xBD"}}},                               // raw invalid byte too
      {"x=%EF%BB%BFa",
       {{"x",
         "\xEF\xBB\xBF"
         "a"}}},  // BOM kept
      {"x=%00", {{"x", std::string(1, '\0')}}},
      {"x=%F0%9F%92%A9", {{"x", "\xF0\x9F\x92\xA9"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(tivli::url::parse_form(c.query), c.pairs) << c.query;
}

TEST(ParseForm, LastValueCounts) {
  // parse_form keeps duplicates, so the choice between the two q values is made at lookup. A key
  // with an empty value yields "", which callers can tell apart from the nullopt of an absent key.
  auto pairs = tivli::url::parse_form("q=first&ask=1&q=second&empty=");
  EXPECT_EQ(tivli::url::form_get_last(pairs, "q"), "second");
  EXPECT_EQ(tivli::url::form_get_last(pairs, "ask"), "1");
  EXPECT_EQ(tivli::url::form_get_last(pairs, "empty"), "");
  EXPECT_EQ(tivli::url::form_get_last(pairs, "send"), std::nullopt);
  EXPECT_EQ(tivli::url::form_get_last(pairs, "Q"), std::nullopt);  // keys are case-sensitive
}

}  // namespace

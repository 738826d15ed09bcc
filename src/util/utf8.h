// The one UTF-8 decoder and encoder. Decoding follows the Encoding Standard: each maximal
// invalid subpart (a bad lead byte, or a lead byte with the continuation bytes that were still
// possible) is one error, so "\xE0\xA0A" is an error of two bytes followed by "A".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tivli::util {

struct Utf8Step {
  char32_t cp = 0;    // the scalar value; meaningless when !valid
  size_t length = 0;  // bytes taken: at least 1 when `at` is inside the text
  bool valid = false;
};

// Decodes the character that starts at byte `at`. Overlong forms, surrogates (U+D800..U+DFFF),
// values above U+10FFFF and truncated sequences are invalid.
Utf8Step decode_utf8(std::string_view bytes, size_t at);

// Appends `cp` (a scalar value) as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// The text with each invalid subpart replaced by U+FFFD; valid text comes back unchanged.
std::string utf8_sanitize(std::string_view bytes);

}  // namespace tivli::util

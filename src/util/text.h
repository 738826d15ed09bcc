// Small UTF-8 and JSON text helpers shared by the core.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tivli::util {

// RFC 8259 string literal: quotation mark, backslash and controls below U+0020 escaped
// (\b \f \n \r \t short forms, the rest as \u00XX); everything else copied unchanged.
std::string json_string_literal(std::string_view text);

// Decoding is util/utf8.h's.
bool is_valid_utf8(std::string_view text);

// Number of Unicode scalar values; each invalid subpart counts one, as it shows as one U+FFFD.
size_t utf8_length(std::string_view text);

// The first `count` scalar values, never cutting a character.
std::string utf8_prefix(std::string_view text, size_t count);

// Removes leading and trailing Unicode white space.
std::string trim_unicode(std::string_view text);

// True when the text is empty or only white space.
bool is_blank(std::string_view text);

}  // namespace tivli::util

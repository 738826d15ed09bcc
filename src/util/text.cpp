/*
 * Escapes text for JSON, and measures, cuts and trims UTF-8 by character instead of by byte. Apart
 * from the escaping, the loops advance by the length decode_utf8 reports, which is at least 1
 * inside the text, so they end on malformed input too. An invalid sequence counts as one character
 * and is never white space.
 */
#include "util/text.h"

#include "util/utf8.h"

namespace tivli::util {
namespace {

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string json_string_literal(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char ch : text) {
    // Unsigned, because with a signed char the UTF-8 bytes from 0x80 up would compare below 0x20
    // and be escaped as controls.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const Utf8Step step = decode_utf8(text, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

size_t utf8_length(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++n) i += decode_utf8(text, i).length;
  return n;
}

std::string utf8_prefix(std::string_view text, size_t count) {
  size_t i = 0;
  // A count beyond the text's length returns all of it.
  for (size_t n = 0; n < count && i < text.size(); ++n) i += decode_utf8(text, i).length;
  return std::string(text.substr(0, i));
}

std::string trim_unicode(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Step step = decode_utf8(text, begin);
    if (!step.valid || !is_unicode_space(step.cp)) break;
    begin += step.length;
  }
  size_t end = begin;
  // Trailing space is found by scanning forward, since characters decode from their lead byte. For
  // " a b " begin is 1 and this ends at 4, giving "a b"; for blank text both stay equal and the
  // result is empty.
  size_t last_non_space_end = begin;
  while (end < text.size()) {
    const Utf8Step step = decode_utf8(text, end);
    end += step.length;
    if (!step.valid || !is_unicode_space(step.cp)) last_non_space_end = end;
  }
  return std::string(text.substr(begin, last_non_space_end - begin));
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

}  // namespace tivli::util

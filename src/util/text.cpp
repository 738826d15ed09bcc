#include "util/text.h"

#include <cstdint>

namespace tivli::util {
namespace {

// Decodes one scalar at `i`; returns its byte length (1 for an invalid byte, with cp = -1).
size_t decode_one(std::string_view s, size_t i, int32_t* cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len = 0;
  int32_t c = 0;
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    c = b0 & 0x07;
  } else {
    *cp = -1;
    return 1;
  }
  if (i + len > s.size()) {
    *cp = -1;
    return 1;
  }
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      *cp = -1;
      return 1;
    }
    c = (c << 6) | (b & 0x3F);
  }
  const bool overlong = (len == 2 && c < 0x80) || (len == 3 && c < 0x800) || (len == 4 && c < 0x10000);
  if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    *cp = -1;
    return 1;
  }
  *cp = c;
  return len;
}

bool is_unicode_space(int32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string json_string_literal(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char ch : text) {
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
    int32_t cp = 0;
    i += decode_one(text, i, &cp);
    if (cp < 0) return false;
  }
  return true;
}

size_t utf8_length(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++n) {
    int32_t cp = 0;
    i += decode_one(text, i, &cp);
  }
  return n;
}

std::string utf8_prefix(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t n = 0; n < count && i < text.size(); ++n) {
    int32_t cp = 0;
    i += decode_one(text, i, &cp);
  }
  return std::string(text.substr(0, i));
}

std::string trim_unicode(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    int32_t cp = 0;
    const size_t len = decode_one(text, begin, &cp);
    if (!is_unicode_space(cp)) break;
    begin += len;
  }
  size_t end = begin;
  size_t last_non_space_end = begin;
  while (end < text.size()) {
    int32_t cp = 0;
    const size_t len = decode_one(text, end, &cp);
    end += len;
    if (!is_unicode_space(cp)) last_non_space_end = end;
  }
  return std::string(text.substr(begin, last_non_space_end - begin));
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

}  // namespace tivli::util

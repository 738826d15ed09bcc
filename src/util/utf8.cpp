/*
 * Decodes and encodes single UTF-8 characters, and repairs whole strings by doing both in turn. A
 * failed decode reports how many bytes to skip and leaves the byte that broke the sequence unread,
 * so the next step starts on it and no valid character is swallowed.
 */
#include "util/utf8.h"

namespace tivli::util {

Utf8Step decode_utf8(std::string_view s, size_t at) {
  // Length 0 here means a caller's loop must check the bounds itself, or it would stop advancing.
  if (at >= s.size()) return {};
  const auto b0 = static_cast<unsigned char>(s[at]);
  if (b0 < 0x80) return {b0, 1, true};
  // The lead byte fixes the length and the range of the first continuation byte; narrowing that
  // range is what rules out overlongs (E0, F0), surrogates (ED) and values past U+10FFFF (F4).
  size_t need = 0;
  char32_t cp = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  // C0 and C1 could only start overlong forms of ASCII, so they end in the last branch with stray
  // continuation bytes and F5..FF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
  } else {
    return {0, 1, false};
  }
  size_t len = 1;
  for (; len <= need; ++len) {
    // Truncated text: E2 82 at the end is one error of length 2.
    if (at + len >= s.size()) return {0, len, false};
    const auto b = static_cast<unsigned char>(s[at + len]);
    if (b < lower || b > upper) return {0, len, false};
    // Only the first continuation byte has a narrowed range.
    lower = 0x80;
    upper = 0xBF;
    // Each byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len, true};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf8_sanitize(std::string_view bytes) {
  std::string out;
  // A starting size only: a single bad byte becomes the three bytes of U+FFFD.
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const Utf8Step step = decode_utf8(bytes, i);
    if (step.valid) {
      out.append(bytes.substr(i, step.length));
    } else {
      append_utf8(out, 0xFFFD);
    }
    i += step.length;
  }
  return out;
}

}  // namespace tivli::util

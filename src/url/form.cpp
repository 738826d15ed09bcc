/*
 * Turns a query string into decoded name/value pairs and looks names up in them. parse_form cuts
 * at "&" and at the first "=", then passes both halves through the same decoding steps.
 */
#include "url/form.h"
#include "util/utf8.h"

namespace tivli::url {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    char c = input[i];
    // Two characters must follow the percent sign: "%41" becomes "A", while a final "%4" is copied
    // as it stands.
    if (c == '%' && i + 2 < input.size()) {
      int hi = hex_value(input[i + 1]);
      int lo = hex_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string utf8_sanitize(std::string_view bytes) { return util::utf8_sanitize(bytes); }

FormPairs parse_form(std::string_view query) {
  FormPairs pairs;
  size_t start = 0;
  // After the last piece `start` is size + 1, which ends the loop; an empty query makes one pass
  // and adds nothing.
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(start, amp - start);
    start = amp + 1;
    if (piece.empty()) continue;
    std::string_view name = piece, value;
    if (size_t eq = piece.find('='); eq != std::string_view::npos) {
      name = piece.substr(0, eq);
      value = piece.substr(eq + 1);
    }
    auto decode = [](std::string_view s) {
      std::string plus(s);
      // Pluses are replaced before the escapes are decoded, so "%2B" yields a real plus sign and
      // not a space.
      for (char& c : plus) {
        if (c == '+') c = ' ';
      }
      return utf8_sanitize(percent_decode(plus));
    };
    pairs.emplace_back(decode(name), decode(value));
  }
  return pairs;
}

std::optional<std::string> form_get_last(const FormPairs& pairs, std::string_view key) {
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    if (it->first == key) return it->second;
  }
  return std::nullopt;
}

}  // namespace tivli::url

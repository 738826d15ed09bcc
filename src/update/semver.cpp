/*
 * Parses version text into a Version and orders two of them. parse_version cuts off the build
 * part, then the pre-release part, and requires exactly three numbers in what remains; its helpers
 * report bad pieces with an empty optional. The comparison relies on that checked form, above all
 * on numeric identifiers without leading zeros.
 */
#include "update/semver.h"

#include <charconv>

namespace tivli::update {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> parse_numeric(std::string_view s) {
  if (!is_digits(s)) return std::nullopt;
  if (s.size() > 1 && s[0] == '0') return std::nullopt;  // no leading zeros
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reports a number that does not fit 64 bits, so such a version is refused instead of
  // wrapping around.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Splits on '.', each part non-empty and made of [0-9A-Za-z-].
std::optional<std::vector<std::string>> parse_idents(std::string_view s, bool numeric_rule) {
  std::vector<std::string> out;
  while (true) {
    auto dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    // Catches an empty text, a doubled dot and a trailing dot alike, because each leaves an empty
    // part.
    if (part.empty()) return std::nullopt;
    for (char c : part)
      if (!is_ident_char(c)) return std::nullopt;
    // "1.0.0-01" is refused, but "1.0.0+01" passes since build identifiers are read with
    // numeric_rule off.
    if (numeric_rule && is_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

int cmp_u64(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

int compare_ident(const std::string& a, const std::string& b) {
  bool an = is_digits(a), bn = is_digits(b);
  if (an && bn) {
    // Numeric identifiers have no leading zeros, so length orders them first.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // With equal lengths, text order of digits is numeric order, so identifiers too long for an
    // integer compare correctly.
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (an) return -1;  // numeric identifiers sort before alphanumeric ones
  if (bn) return 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  Version v;
  // The build part goes first because it may contain '-': in "1.0.0+a-b" the dash must not start a
  // pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = parse_idents(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = parse_idents(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    auto n = parse_numeric(text.substr(0, dot));
    if (!n) return std::nullopt;
    *fields[i] = *n;
    if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
  }
  return v;
}

int compare(const Version& a, const Version& b) {
  if (int c = cmp_u64(a.major, b.major)) return c;
  if (int c = cmp_u64(a.minor, b.minor)) return c;
  if (int c = cmp_u64(a.patch, b.patch)) return c;
  // A pre-release has lower precedence than the release itself.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
    if (int c = compare_ident(a.pre[i], b.pre[i])) return c;
  // When the shared identifiers are equal the longer list ranks higher: "alpha" comes before
  // "alpha.1".
  return cmp_u64(a.pre.size(), b.pre.size());
}

}  // namespace tivli::update

/*
 * Parses URLs with the state machine of the URL Standard and writes them back as text. parse()
 * decodes the input to code points, trims and filters it, and lets Parser walk over it while
 * filling a Url in place. Hosts go through parse_host, which takes the IPv6, opaque, domain or
 * IPv4 route; domains pass through domain_to_ascii and, where needed, libidn2. Components are
 * percent-encoded during parsing, so href() and the getters only join stored text. An absent host,
 * port, query or fragment is kept apart from an empty one.
 */
#include "url/url.h"
#include "util/text.h"
#include "util/utf8.h"

#include <idn2.h>

#include <array>
#include <cstddef>

#include "url/form.h"

namespace tivli::url {

using util::append_utf8;

namespace {

// Lies above the last Unicode code point, 0x10FFFF, so no decoded character can be mistaken for
// the end of the input.
constexpr char32_t kEof = 0xFFFFFFFF;

// ---------------------------------------------------------------------------
// Code points and percent-encoding

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
// Callers test is_ascii_hex first: whatever is neither a digit nor a to f is computed as if it
// were an uppercase hex letter.
int hex_digit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return static_cast<int>(c - 'A' + 10);
}

// Decodes UTF-8 the way the Encoding Standard does (bad sequences -> U+FFFD).
std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const util::Utf8Step step = util::decode_utf8(bytes, i);
    out += step.valid ? step.cp : U'\uFFFD';
    i += step.length;
  }
  return out;
}

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Controls, DEL and everything beyond ASCII are encoded in every set, so the cases list printable
// characters only. '%' is in none of them: an escape already present, such as "%20", passes
// unchanged instead of growing into "%2520".
bool in_encode_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::Userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') || c == '|';
  }
  return true;
}

void append_percent_byte(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

// A code point in the set is written as the escapes of its UTF-8 bytes, so U+00FC becomes
// "%C3%BC". One outside the set is printable ASCII, which makes the cast to char lossless.
void percent_encode(std::string& out, char32_t cp, EncodeSet set) {
  if (!in_encode_set(cp, set)) {
    out += static_cast<char>(cp);
    return;
  }
  std::string bytes;
  append_utf8(bytes, cp);
  for (unsigned char b : bytes) append_percent_byte(out, b);
}

// Encodes valid UTF-8 text byte by byte; same result as per code point.
std::string percent_encode_utf8(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char b : text) {
    if (b < 0x80 && !in_encode_set(b, set)) {
      out += static_cast<char>(b);
    } else {
      append_percent_byte(out, b);
    }
  }
  return out;
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// ---------------------------------------------------------------------------
// Hosts

bool is_forbidden_host_cp(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// Stricter than the opaque host rule, and applied after decoding and mapping. A '%' found then is
// a literal one: "a%25b" decodes to "a%b" and is refused.
bool is_forbidden_domain_cp(unsigned char c) { return is_forbidden_host_cp(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// IPv4 number: decimal, 0x-hex or 0-octal. Values saturate above 2^32 so
// that long digit strings cannot overflow; any such value fails later.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part is refused, but a bare "0x" counts as zero because no digits are left for the
  // loop. "08" fails, since the leading zero selects octal and 8 is not an octal digit.
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char ch : s) {
    unsigned d;
    if (radix == 16 && is_ascii_hex(static_cast<unsigned char>(ch))) {
      d = static_cast<unsigned>(hex_digit(static_cast<unsigned char>(ch)));
    } else if (ch >= '0' && ch <= '9' && static_cast<unsigned>(ch - '0') < radix) {
      d = static_cast<unsigned>(ch - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + d;
    // The cap keeps value * 16 + 15 well within 64 bits in the next round. At 2^33 it still
    // exceeds the largest limit parse_ipv4 applies, 2^32, so a capped value cannot pass as an
    // address.
    if (value > (uint64_t{1} << 33)) value = uint64_t{1} << 33;
  }
  return value;
}

// There is at least one part, so callers may use back() without a check: "" gives one empty part,
// and "a." gives "a" and an empty one. The views point into `s`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a domain has to be an IPv4 address; one trailing dot is ignored. A last label
// made of digits counts even when it is no valid number, so "a.09" goes on to parse_ipv4 and is
// refused there instead of passing as a name.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char ch : last) digits = digits && ch >= '0' && ch <= '9';
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out += '.';
    out += std::to_string((ipv4 >> shift) & 0xFF);
  }
  return out;
}

// Takes the text between the brackets and returns the canonical form with brackets. `piece` is the
// next free slot of the address; `compress` is the slot following a "::", or -1 while none has
// been seen.
std::optional<std::string> parse_ipv6(std::string_view input) {
  std::array<uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  auto at = [&](size_t i) -> char32_t { return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" uses up a slot, so it stands for at least one zero piece. In "::1" both counters
    // become 1 and the "1" is stored in slot 1 for now.
    compress = ++piece;
  }
  while (at(p) != kEof) {
    // Keeps a ninth piece from being written past the end of the array.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave open how many zeros each one stands for.
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_digit(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits before the dot were read as hex, so go back and read them again as decimal. The
      // dotted form fills two slots, hence it cannot start after slot 6.
      p -= static_cast<size_t>(length);
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int v4 = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          int number = static_cast<int>(at(p) - '0');
          if (v4 == -1) {
            v4 = number;
          } else if (v4 == 0) {
            // A further digit after a leading zero is refused, so "01" is not accepted as a byte
            // here.
            return std::nullopt;
          } else {
            v4 = v4 * 10 + number;
          }
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one slot: "1.2" gives 1 * 0x100 + 2 = 0x0102. The slot index
        // therefore moves only after the second and the fourth number.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // Refuses a single colon at the end, as in "1:". In "1::" the second colon is still unread
      // here, and the next round handles it as the compression.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end of the address, leaving zeros between. For
    // "1::2" the 2 sits in slot 2 and compress is 2, so one swap carries it to slot 7. Without
    // "::" all eight slots must have been filled.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // Serialise: compress the first longest run of two or more zero pieces.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // The piece before the run has already written one colon, so a single one completes the
      // "::". A run at slot 0 has nothing before it and needs both.
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string piece_text;
    uint16_t v = address[i];
    // The body runs at least once, so a zero piece outside the compressed run is written as "0".
    do {
      piece_text.insert(piece_text.begin(), kHex[v & 0xF]);
      v = static_cast<uint16_t>(v >> 4);
    } while (v != 0);
    out += piece_text;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Hosts of schemes that are not special are neither percent-decoded, lowercased nor mapped. Empty
// input is allowed here and gives an empty host.
std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (unsigned char c : input) {
    if (is_forbidden_host_cp(c)) return std::nullopt;
  }
  return percent_encode_utf8(input, EncodeSet::C0Control);
}

// `input` is valid UTF-8 (the parser's buffer).
std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(input);
  // The order matters. Escapes are decoded first, so "ex%41mple" is mapped like "exAmple" and
  // becomes "example". Forbidden characters are checked after the mapping, because it can turn
  // fullwidth forms into ASCII such as '/'. The IPv4 test comes last and sees the final ASCII
  // text.
  std::string domain = utf8_sanitize(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (unsigned char c : *ascii) {
    if (is_forbidden_domain_cp(c)) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---------------------------------------------------------------------------
// The basic URL parser

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Both "C:" and "C|" count as drive letters; the Path state rewrites the bar to a colon when it
// stores the segment.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// Folds only `a`, so `lower` must be passed in lowercase.
bool equals_ci(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(lower[i])) {
      return false;
    }
  }
  return true;
}
bool is_single_dot(std::string_view s) { return s == "." || equals_ci(s, "%2e"); }
// Escaped dots count as dots, so "%2E%2e" climbs a level just like "..". The path encoding leaves
// '%' alone, which is why the escaped spelling still reaches this test intact.
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ci(s, ".%2e") || equals_ci(s, "%2e.") || equals_ci(s, "%2e%2e");
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

size_t count_code_points(std::string_view utf8) { return util::utf8_length(utf8); }

// Runs the state machine once over `input`, writing into the caller's Url. With a state override
// it starts in that state and edits an existing Url, which is how set_pathname uses it. An
// instance is good for one run, since position, buffer and flags are not reset.
class Parser {
 public:
  Parser(std::u32string input, const Url* base, Url& url, std::optional<State> override)
      : in_(std::move(input)), base_(base), url_(url), override_(override) {}

  // false on failure; on failure with a state override `url` may be partly changed.
  bool run() {
    State state = override_.value_or(State::SchemeStart);
    const auto size = static_cast<ptrdiff_t>(in_.size());
    for (;;) {
      c_ = p_ >= 0 && p_ < size ? in_[static_cast<size_t>(p_)] : kEof;
      Step r = step(state);
      if (r == Step::Fail) return false;
      if (r == Step::Done) return true;
      // The end of input is itself handled as one step. If a state steps back at the end, p_ is
      // below size again, and the next state gets its own turn at kEof before the loop stops.
      if (p_ >= size) break;
      ++p_;
    }
    return true;
  }

 private:
  enum class Step { Continue, Fail, Done };

  char32_t at(ptrdiff_t i) const {
    return i >= 0 && i < static_cast<ptrdiff_t>(in_.size()) ? in_[static_cast<size_t>(i)] : kEof;
  }
  // Looks at the code point after the current one, not at the current one.
  bool remaining_starts_with(char32_t ch) const { return at(p_ + 1) == ch; }
  // The letter and its colon or bar must be followed by the end of input or by a path, query or
  // fragment delimiter, so "C|x" is an ordinary segment.
  bool starts_with_windows_drive_letter(ptrdiff_t i) const {
    ptrdiff_t left = static_cast<ptrdiff_t>(in_.size()) - i;
    if (left < 2) return false;
    if (!is_ascii_alpha(at(i)) || (at(i + 1) != ':' && at(i + 1) != '|')) return false;
    if (left == 2) return true;
    char32_t third = at(i + 2);
    return third == '/' || third == '\\' || third == '?' || third == '#';
  }
  // Reads the scheme stored so far, so its answer is meaningful only after a state has set
  // url_.scheme.
  bool special() const { return is_special_scheme(url_.scheme); }
  bool includes_credentials() const { return !url_.username.empty() || !url_.password.empty(); }

  // Handles c_ for the current state. As run() moves on by one after the step, `--p_` hands the
  // same code point to the next state, and `++p_` swallows one more.
  Step step(State& state) {
    const char32_t c = c_;
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer_ += static_cast<char>(ascii_lower(c));
          state = State::Scheme;
        } else if (!override_) {
          state = State::NoScheme;
          --p_;
        } else {
          return Step::Fail;
        }
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += static_cast<char>(ascii_lower(c));
        } else if (c == ':') {
          if (override_) {
            if (special() != is_special_scheme(buffer_)) return Step::Done;
            if ((includes_credentials() || url_.port) && buffer_ == "file") return Step::Done;
            if (url_.scheme == "file" && url_.host && url_.host->empty()) return Step::Done;
          }
          url_.scheme = buffer_;
          if (override_) {
            if (url_.port && url_.port == default_port(url_.scheme)) url_.port.reset();
            return Step::Done;
          }
          buffer_.clear();
          if (url_.scheme == "file") {
            state = State::File;
          } else if (special() && base_ && base_->scheme == url_.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state = State::PathOrAuthority;
            ++p_;
          } else {
            url_.opaque_path = true;
            url_.opaque.clear();
            state = State::OpaquePath;
          }
        } else if (!override_) {
          // There was no scheme after all, so the input is read again from its start as a relative
          // reference. The -1 becomes 0 when run() advances.
          buffer_.clear();
          state = State::NoScheme;
          p_ = -1;
        } else {
          return Step::Fail;
        }
        break;

      case State::NoScheme:
        // A base with an opaque path has no hierarchy to resolve against, so only a fragment may
        // be applied to it. Without a base, input lacking a scheme fails.
        if (!base_ || (base_->opaque_path && c != '#')) return Step::Fail;
        if (base_->opaque_path && c == '#') {
          url_.scheme = base_->scheme;
          url_.opaque_path = true;
          url_.opaque = base_->opaque;
          url_.path = base_->path;
          url_.query = base_->query;
          url_.fragment = "";
          state = State::Fragment;
        } else if (base_->scheme != "file") {
          state = State::Relative;
          --p_;
        } else {
          state = State::File;
          --p_;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state = State::Relative;
          --p_;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p_;
        }
        break;

      case State::Relative:
        // The scheme must be copied before special() is used below, because it decides whether a
        // backslash acts as a slash.
        url_.scheme = base_->scheme;
        if (c == '/') {
          state = State::RelativeSlash;
        } else if (special() && c == '\\') {
          state = State::RelativeSlash;
        } else {
          url_.username = base_->username;
          url_.password = base_->password;
          url_.host = base_->host;
          url_.port = base_->port;
          url_.path = base_->path;
          url_.query = base_->query;
          // What survives of the base depends on the first character: "?x" keeps its path, "#x"
          // its path and query, and empty input everything but the fragment.
          if (c == '?') {
            url_.query = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query.reset();
            // The last base segment gives way to the new text: "c" against "/a/b" keeps "a" and
            // yields "/a/c".
            shorten_path(url_);
            state = State::Path;
            --p_;
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          url_.username = base_->username;
          url_.password = base_->password;
          url_.host = base_->host;
          url_.port = base_->port;
          state = State::Path;
          --p_;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && remaining_starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p_;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p_;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier '@' turned out to belong to the credentials, so it is put back in escaped
          // form: "a@b@host" has the user name "a%40b" and the host "host".
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (size_t i = 0; i < buffer_.size(); ++i) {
            unsigned char b = static_cast<unsigned char>(buffer_[i]);
            // Only the first colon separates user name and password. The flag outlives this loop,
            // so text up to a later '@' still goes to the password, where further colons are
            // escaped.
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            std::string& target = password_token_seen_ ? url_.password : url_.username;
            if (b < 0x80 && !in_encode_set(b, EncodeSet::Userinfo)) {
              target += static_cast<char>(b);
            } else {
              append_percent_byte(target, b);
            }
          }
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen_ && buffer_.empty()) return Step::Fail;
          p_ -= static_cast<ptrdiff_t>(count_code_points(buffer_)) + 1;
          buffer_.clear();
          state = State::Host;
        } else {
          append_utf8(buffer_, c);
        }
        break;

      case State::Host:
        if (override_ && url_.scheme == "file") {
          --p_;
          state = State::FileHost;
        } else if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return Step::Fail;
          auto host = parse_host(buffer_, !special());
          if (!host) return Step::Fail;
          url_.host = std::move(*host);
          buffer_.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --p_;
          if (special() && buffer_.empty()) return Step::Fail;
          if (override_ && buffer_.empty() && (includes_credentials() || url_.port)) {
            return Step::Done;
          }
          auto host = parse_host(buffer_, !special());
          if (!host) return Step::Fail;
          url_.host = std::move(*host);
          buffer_.clear();
          state = State::PathStart;
          if (override_) return Step::Done;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          append_utf8(buffer_, c);
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer_ += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\') || override_) {
          if (!buffer_.empty()) {
            uint32_t port = 0;
            for (char d : buffer_) {
              port = port * 10 + static_cast<uint32_t>(d - '0');
              // Checked after every digit, so the accumulator never goes beyond 655359 and cannot
              // overflow, however long the digit string is.
              if (port > 65535) return Step::Fail;
            }
            auto def = default_port(url_.scheme);
            if (def && *def == port) {
              url_.port.reset();
            } else {
              url_.port = static_cast<uint16_t>(port);
            }
            buffer_.clear();
          }
          if (override_) return Step::Done;
          state = State::PathStart;
          --p_;
        } else {
          return Step::Fail;
        }
        break;

      case State::File:
        url_.scheme = "file";
        url_.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query.reset();
            if (!starts_with_windows_drive_letter(p_)) {
              shorten_path(url_);
            } else {
              url_.path.clear();
            }
            state = State::Path;
            --p_;
          }
        } else {
          state = State::Path;
          --p_;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(p_) && !base_->path.empty() &&
                is_normalized_windows_drive_letter(base_->path[0])) {
              url_.path.push_back(base_->path[0]);
            }
          }
          state = State::Path;
          --p_;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          if (!override_ && is_windows_drive_letter(buffer_)) {
            state = State::Path;  // the buffer becomes the first path segment
          } else if (buffer_.empty()) {
            url_.host = "";
            if (override_) return Step::Done;
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer_, !special());
            if (!host) return Step::Fail;
            // For file URLs "localhost" means the same as no host, so both are stored as the empty
            // host.
            if (*host == "localhost") host->clear();
            url_.host = std::move(*host);
            if (override_) return Step::Done;
            buffer_.clear();
            state = State::PathStart;
          }
        } else {
          append_utf8(buffer_, c);
        }
        break;

      case State::PathStart:
        if (special()) {
          // A special URL gets a path even if the input has none: at the end of input the Path
          // state still runs and stores one empty segment, which prints as "/".
          state = State::Path;
          if (c != '/' && c != '\\') --p_;
        } else if (!override_ && c == '?') {
          url_.query = "";
          state = State::Query;
        } else if (!override_ && c == '#') {
          url_.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p_;
        } else if (override_ && !url_.host) {
          url_.path.emplace_back();
        }
        break;

      case State::Path:
        // A segment ends here. When a setter supplies the text, '?' and '#' do not end the path
        // but are escaped into it, so setting "/a?b" gives "/a%3Fb".
        if (c == kEof || c == '/' || (special() && c == '\\') || (!override_ && (c == '?' || c == '#'))) {
          const bool slash = c == '/' || (special() && c == '\\');
          if (is_double_dot(buffer_)) {
            shorten_path(url_);
            // A dot segment at the end leaves a trailing slash: "/a/b/.." drops "b" and adds an
            // empty segment, giving "/a/". When a slash follows, the next segment supplies that
            // part itself.
            if (!slash) url_.path.emplace_back();
          } else if (is_single_dot(buffer_) && !slash) {
            url_.path.emplace_back();
          } else if (!is_single_dot(buffer_)) {
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) {
              buffer_[1] = ':';
            }
            url_.path.push_back(buffer_);
          }
          buffer_.clear();
          if (c == '?') {
            url_.query = "";
            state = State::Query;
          }
          if (c == '#') {
            url_.fragment = "";
            state = State::Fragment;
          }
        } else {
          percent_encode(buffer_, c, EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?' || c == '#') {
          // Trailing spaces would not survive a round trip through href.
          while (!url_.opaque.empty() && url_.opaque.back() == ' ') url_.opaque.pop_back();
          if (c == '?') {
            url_.query = "";
            state = State::Query;
          } else {
            url_.fragment = "";
            state = State::Fragment;
          }
        } else if (c != kEof) {
          percent_encode(url_.opaque, c, EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if ((!override_ && c == '#') || c == kEof) {
          // The query is collected raw and encoded in one go, with the set chosen by the scheme:
          // special schemes escape the apostrophe as well.
          url_.query->append(percent_encode_utf8(buffer_, special() ? EncodeSet::SpecialQuery : EncodeSet::Query));
          buffer_.clear();
          if (c == '#') {
            url_.fragment = "";
            state = State::Fragment;
          }
        } else {
          append_utf8(buffer_, c);
        }
        break;

      case State::Fragment:
        if (c != kEof) percent_encode(*url_.fragment, c, EncodeSet::Fragment);
        break;
    }
    return Step::Continue;
  }

  std::u32string in_;
  // Borrowed, may be null, and must stay alive during run().
  const Url* base_;
  Url& url_;
  std::optional<State> override_;
  // Signed, because stepping back from the first character makes it -1 for a moment.
  ptrdiff_t p_ = 0;
  char32_t c_ = kEof;
  // UTF-8 text of the component being read. A state that finishes a component empties it, as the
  // next state starts by appending; FileHost leaves a drive letter in it on purpose.
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

std::u32string remove_tab_newline(std::u32string s) {
  std::u32string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Segments are stored without slashes, so an empty one at the end prints as a trailing slash: "a"
// and "" give "/a/".
std::string serialize_path(const Url& u) {
  if (u.opaque_path) return u.opaque;
  std::string out;
  for (const auto& seg : u.path) {
    out += '/';
    out += seg;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Domain to ASCII
//
// libidn2 applies the UTS #46 mapping but then also the IDNA2008 rules, which
// are stricter than what the URL Standard asks for (symbols such as U+2603,
// hyphen placement, non-LDH ASCII next to non-ASCII). Whole domains go to
// libidn2 first; when that fails, labels are retried one by one with the
// specific check worked around.

namespace {

// The parameters RFC 3492 fixes for Punycode. Encoder and decoder share them, and changing one
// would yield labels that other software cannot read.
constexpr int kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;

// Computes the bias for the next number from the size of the last one. The first delta is damped
// much harder than later ones. Encoder and decoder must call it with matching arguments, or their
// digit thresholds drift apart.
uint64_t punycode_adapt(uint64_t delta, uint64_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint64_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// Digits 0 to 25 are 'a' to 'z' and 26 to 35 are '0' to '9'.
char punycode_digit(uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); }

// Labels beyond this are refused by the Punycode helpers: the algorithm is
// quadratic and no real label comes near it.
constexpr size_t kMaxPunycodeLabel = 8192;

// Copies the ASCII characters first, then describes where the others are inserted, in rising code
// point order. For "bücher" the ASCII part is "bcher-". The delta is (0xFC - 0x80) * 6 = 744, plus
// 1 for the "b" in front of the "ü", and 745 is written as "kva".
std::optional<std::string> punycode_encode(const std::u32string& input) {
  if (input.size() > kMaxPunycodeLabel) return std::nullopt;
  std::string out;
  for (char32_t c : input) {
    if (c < 0x80) out += static_cast<char>(c);
  }
  const uint64_t b = out.size();
  uint64_t h = b;
  // The delimiter appears only when there is ASCII text before it. punycode_decode looks for the
  // last '-', so hyphens inside that text do no harm.
  if (b > 0) out += '-';
  uint64_t n = 0x80, delta = 0, bias = 72;
  while (h < input.size()) {
    uint64_t m = UINT64_MAX;
    for (char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    // Jumps to the next code point in use. Every value skipped counts as h + 1 possible insert
    // positions, where h is the number of characters already handled.
    delta += (m - n) * (h + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n) ++delta;
      if (c == n) {
        uint64_t q = delta;
        for (uint64_t k = kBase;; k += kBase) {
          // The threshold for this digit, kept between kTMin and kTMax. A digit below its
          // threshold ends the number, so no separator is needed between numbers.
          uint64_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
          if (q < t) break;
          out += punycode_digit(t + (q - t) % (kBase - t));
          q = (q - t) / (kBase - t);
        }
        out += punycode_digit(q);
        bias = punycode_adapt(delta, h + 1, h == b);
        delta = 0;
        ++h;
      }
    }
    if (delta > (uint64_t{1} << 60)) return std::nullopt;
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
  if (input.size() > kMaxPunycodeLabel) return std::nullopt;
  std::u32string out;
  // The last hyphen separates the literal ASCII from the encoded insertions; without one the whole
  // input is encoded.
  size_t basic_end = input.rfind('-');
  if (basic_end == std::string_view::npos) basic_end = 0;
  for (size_t i = 0; i < basic_end; ++i) {
    auto c = static_cast<unsigned char>(input[i]);
    if (c >= 0x80) return std::nullopt;
    out += c;
  }
  size_t pos = basic_end > 0 ? basic_end + 1 : 0;
  uint64_t n = 0x80, i = 0, bias = 72;
  while (pos < input.size()) {
    uint64_t old_i = i, w = 1;
    for (uint64_t k = kBase;; k += kBase) {
      // The text ended in the middle of a number, so the label is truncated.
      if (pos >= input.size()) return std::nullopt;
      auto c = static_cast<unsigned char>(input[pos++]);
      uint64_t digit;
      if (c >= 'a' && c <= 'z') {
        digit = c - 'a';
      } else if (c >= 'A' && c <= 'Z') {
        digit = c - 'A';
      } else if (c >= '0' && c <= '9') {
        digit = c - '0' + 26;
      } else {
        return std::nullopt;
      }
      i += digit * w;
      // Together with the limit on `w` this keeps the arithmetic far inside 64 bits, since a digit
      // is at most 35.
      if (i > 0x7FFFFFFF) return std::nullopt;
      uint64_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
      if (digit < t) break;
      w *= kBase - t;
      if (w > 0x7FFFFFFF) return std::nullopt;
    }
    bias = punycode_adapt(i - old_i, out.size() + 1, old_i == 0);
    // The number holds both code point and position: the quotient raises n, the remainder is the
    // insert position. "tda" decodes to 124, and with no characters yet 124 / 1 moves n from 128
    // to 252, "ü", at position 0.
    n += i / (out.size() + 1);
    // Values past Unicode and surrogates are refused, so the result can be encoded as UTF-8.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    i %= out.size() + 1;
    out.insert(out.begin() + static_cast<ptrdiff_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool starts_with_xn(std::string_view label) { return label.size() >= 4 && equals_ci(label.substr(0, 4), "xn--"); }

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  return out;
}

std::string encode_utf8(const std::u32string& cps) {
  std::string out;
  for (char32_t c : cps) append_utf8(out, c);
  return out;
}

// Takes a C string, so the input must not contain NUL. `result` is written only on success; the
// buffer libidn2 allocates is released here in either case.
int idn2_call(const std::string& input, int flags, std::string& result) {
  char* out = nullptr;
  int rc = idn2_to_ascii_8z(input.c_str(), &out, flags);
  if (rc == IDN2_OK && out != nullptr) result = out;
  idn2_free(out);
  return rc;
}

// Code points of right-to-left scripts and Arabic digits (bidi R, AL, AN).
bool has_rtl(std::string_view utf8) {
  for (char32_t c : decode_utf8(utf8)) {
    if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
        (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF)) {
      return true;
    }
  }
  return false;
}

// One label (no U+002E), non-empty, valid UTF-8 without NUL.
std::optional<std::string> label_to_ascii(const std::string& label, int depth) {
  // The function calls itself for decoded A-labels and for pieces between hyphens. The limit
  // allows both nested once and stops anything deeper.
  if (depth > 2) return std::nullopt;
  if (is_ascii(label)) {
    std::string lower = ascii_lowercase(label);
    if (!starts_with_xn(lower)) return lower;
    // An A-label must decode to non-ASCII text that maps to itself.
    auto decoded = punycode_decode(std::string_view(lower).substr(4));
    if (!decoded || decoded->empty()) return std::nullopt;
    bool all_ascii = true;
    for (char32_t c : *decoded) all_ascii = all_ascii && c < 0x80;
    if (all_ascii) return std::nullopt;
    // Maps the decoded text forward again and demands the same label, which refuses A-labels that
    // are not in canonical form, for instance one that encodes an uppercase letter.
    auto again = label_to_ascii(encode_utf8(*decoded), depth + 1);
    if (!again || *again != lower) return std::nullopt;
    return lower;
  }
  std::string result;
  int rc = idn2_call(label, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT, result);
  if (rc == IDN2_OK) return result;
  if (rc == IDN2_ALABEL_ROUNDTRIP_FAILED) {
    // Non-LDH ASCII (allowed here) makes libidn2's own A-label check fail.
    rc = idn2_call(label, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT | IDN2_NO_ALABEL_ROUNDTRIP, result);
    if (rc == IDN2_OK) return result;
  }
  if (rc == IDN2_DISALLOWED) {
    // IDNA2008 rejects symbols that UTS #46 keeps. Transitional processing
    // maps like non-transitional for labels without deviation characters.
    bool deviation = false;
    // Transitional processing replaces or removes the deviation characters, so a label containing
    // one would silently turn into a different name.
    for (const char* d : {"\xC3\x9F", "\xCF\x82", "\xE2\x80\x8C", "\xE2\x80\x8D"}) {
      deviation = deviation || label.find(d) != std::string::npos;
    }
    // That mode skips the bidi rule, so labels with right-to-left letters or
    // Arabic digits are not retried (they fail, erring on the strict side).
    if (!deviation && !has_rtl(label)) {
      rc = idn2_call(label, IDN2_TRANSITIONAL | IDN2_NFC_INPUT | IDN2_NO_ALABEL_ROUNDTRIP, result);
      if (rc == IDN2_OK) return result;
    }
  }
  if (rc == IDN2_HYPHEN_STARTEND || rc == IDN2_2HYPHEN) {
    // Hyphen placement is not checked: map the pieces between hyphens and
    // encode the joined label ourselves.
    if (starts_with_xn(label)) return std::nullopt;
    std::u32string joined;
    size_t start = 0;
    for (;;) {
      size_t dash = label.find('-', start);
      std::string piece = label.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
      if (!piece.empty()) {
        auto mapped = label_to_ascii(piece, depth + 1);
        if (!mapped) return std::nullopt;
        // A mapped piece comes back encoded and must be decoded before joining, because the label
        // is encoded as a whole. For "-ü" the piece "ü" returns as "xn--tda", is decoded to "ü"
        // again, and the joined "-ü" becomes "xn----eha".
        if (starts_with_xn(*mapped)) {
          auto u = punycode_decode(std::string_view(*mapped).substr(4));
          if (!u) return std::nullopt;
          joined += *u;
        } else {
          for (char c : *mapped) joined += static_cast<unsigned char>(c);
        }
      }
      if (dash == std::string::npos) break;
      joined += U'-';
      start = dash + 1;
    }
    bool all_ascii = true;
    for (char32_t c : joined) all_ascii = all_ascii && c < 0x80;
    // Mapping can reduce the whole label to ASCII, for example from fullwidth letters; such a
    // label must not get the "xn--" prefix.
    if (all_ascii) return encode_utf8(joined);
    auto encoded = punycode_encode(joined);
    if (!encoded) return std::nullopt;
    return "xn--" + *encoded;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (is_ascii(domain)) {
    bool has_xn = false;
    // Plain ASCII domains without an A-label are only lowercased and skip libidn2, so its stricter
    // rules do not reject names such as "a_b". Forbidden characters are left to parse_host.
    for (auto label : split_dots(domain)) has_xn = has_xn || starts_with_xn(label);
    if (!has_xn) {
      result = ascii_lowercase(domain);
      return result.empty() ? std::nullopt : std::optional<std::string>(result);
    }
  }
  std::string input(domain);
  // idn2_call passes a C string, which would cut the domain off at the NUL.
  if (input.find('\0') != std::string::npos) return std::nullopt;
  if (idn2_call(input, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT, result) != IDN2_OK) {
    // Label by label; the ideographic and fullwidth full stops separate too.
    for (const char* stop : {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"}) {
      for (size_t at = input.find(stop); at != std::string::npos; at = input.find(stop, at)) {
        // These stops take three bytes in UTF-8. The search resumes at the same offset, so
        // adjacent stops are replaced as well.
        input.replace(at, 3, ".");
      }
    }
    result.clear();
    bool first = true;
    for (auto label : split_dots(input)) {
      if (!first) result += '.';
      first = false;
      // Empty labels are kept, so "a..b" and a trailing dot come out with their dots in place.
      if (label.empty()) continue;
      auto ascii = label_to_ascii(std::string(label), 0);
      if (!ascii) return std::nullopt;
      result += *ascii;
    }
  }
  if (result.empty()) return std::nullopt;
  return result;
}

// ---------------------------------------------------------------------------
// Public API

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<Url> parse(std::string_view input, const Url* base) {
  std::u32string cps = decode_utf8(input);
  size_t start = 0, end = cps.size();
  while (start < end && cps[start] <= 0x20) ++start;
  while (end > start && cps[end - 1] <= 0x20) --end;
  cps = remove_tab_newline(cps.substr(start, end - start));
  Url url;
  Parser parser(std::move(cps), base, url, std::nullopt);
  if (!parser.run()) return std::nullopt;
  return url;
}

std::optional<Url> parse(std::string_view input, std::string_view base) {
  // The base has to be a complete URL by itself; if it is not, the call fails even for an absolute
  // `input`.
  auto b = parse(base);
  if (!b) return std::nullopt;
  return parse(input, &*b);
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
  std::string out = scheme;
  out += ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  }
  // Without a host, a path starting with an empty segment would print as "//x" and be read back as
  // an authority. "foo:/.//x" has the segments "" and "x", and the "/." written here reproduces
  // that text.
  if (!host && !opaque_path && path.size() > 1 && path[0].empty()) out += "/.";
  out += serialize_path(*this);
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse(serialize_path(*this));
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
    std::string out = scheme + "://" + host.value_or("");
    if (port) out += ":" + std::to_string(*port);
    return out;
  }
  return "null";
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_port() const {
  if (!host) return "";
  if (!port) return *host;
  return *host + ":" + std::to_string(*port);
}

std::string Url::hostname() const { return host.value_or(""); }

std::string Url::port_string() const { return port ? std::to_string(*port) : ""; }

std::string Url::pathname() const { return serialize_path(*this); }

// An empty query reads the same as none here, while href() still writes its "?". hash() treats an
// empty fragment likewise.
std::string Url::search() const {
  if (!query || query->empty()) return "";
  return "?" + *query;
}

std::string Url::hash() const {
  if (!fragment || fragment->empty()) return "";
  return "#" + *fragment;
}

void Url::set_pathname(std::string_view value) {
  if (opaque_path) return;
  // The parser edits a copy with its path emptied, so *this changes only after a successful run.
  // Query, host and the other components carry over untouched.
  Url copy = *this;
  copy.path.clear();
  Parser parser(remove_tab_newline(decode_utf8(value)), nullptr, copy, State::PathStart);
  if (parser.run()) *this = std::move(copy);
}

}  // namespace tivli::url

/*
 * Turns accelerator text into a modifier mask and one canonical key, and back into text. Parsing
 * splits at the separators, reads every part but the last as a modifier and the last as the key,
 * and stops at the first part it does not know with a message that quotes it. Names match without
 * regard to ASCII case, and aliases collapse to one spelling, so different texts for the same
 * combination give equal shortcuts.
 */
#include "shortcuts/accelerator.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tivli::shortcuts {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Returns at least one part, possibly empty, so the caller may use back(). The parts are views
// into `text` and live no longer than it does.
std::vector<std::string_view> split_plus(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A "+" right after a separator is the key itself ("Ctrl++").
    if (text[i] == '+' && i > start) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Writes `mod` only on a match.
bool modifier_of(std::string_view name, uint8_t* mod) {
  const std::string n = ascii_lower(name);
  if (n == "cmdorctrl" || n == "commandorcontrol" || n == "ctrl" || n == "control") {
    *mod = kCtrl;
  } else if (n == "alt" || n == "option") {
    *mod = kAlt;
  } else if (n == "shift") {
    *mod = kShift;
  } else if (n == "super" || n == "cmd" || n == "command" || n == "meta") {
    *mod = kSuper;
  } else {
    return false;
  }
  return true;
}

struct NamedKey {
  std::string_view alias;
  std::string_view canonical;
};

// Aliases must be lower case, because key_of lowers the name before comparing. "plus" and a
// literal "+" give the same key.
constexpr std::array kNamedKeys = {
    NamedKey{"space", "Space"},       NamedKey{"up", "Up"},
    NamedKey{"down", "Down"},         NamedKey{"left", "Left"},
    NamedKey{"right", "Right"},       NamedKey{"arrowup", "Up"},
    NamedKey{"arrowdown", "Down"},    NamedKey{"arrowleft", "Left"},
    NamedKey{"arrowright", "Right"},  NamedKey{"enter", "Enter"},
    NamedKey{"return", "Enter"},      NamedKey{"tab", "Tab"},
    NamedKey{"backspace", "Backspace"}, NamedKey{"delete", "Delete"},
    NamedKey{"escape", "Escape"},     NamedKey{"esc", "Escape"},
    NamedKey{"home", "Home"},         NamedKey{"end", "End"},
    NamedKey{"pageup", "PageUp"},     NamedKey{"pagedown", "PageDown"},
    NamedKey{"insert", "Insert"},     NamedKey{"plus", "+"},
    NamedKey{"comma", ","},           NamedKey{"period", "."},
    NamedKey{"minus", "-"},           NamedKey{"equal", "="},
    NamedKey{"slash", "/"},           NamedKey{"backslash", "\\"},
    NamedKey{"semicolon", ";"},       NamedKey{"quote", "'"},
    NamedKey{"backquote", "`"},       NamedKey{"bracketleft", "["},
    NamedKey{"bracketright", "]"},    NamedKey{"printscreen", "PrintScreen"},
};

// Tries single characters first, then the table, then the F, Digit and Key forms. "a" and "KeyA"
// both become "A"; a literal space is refused, only the word "space" works.
bool key_of(std::string_view name, std::string* key) {
  if (name.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(name[0]);
    if (std::isalnum(c)) {
      *key = std::string(1, static_cast<char>(std::toupper(c)));
      return true;
    }
    if (std::ispunct(c)) {
      *key = std::string(name);
      return true;
    }
    return false;
  }
  const std::string n = ascii_lower(name);
  for (const auto& k : kNamedKeys) {
    if (n == k.alias) {
      *key = std::string(k.canonical);
      return true;
    }
  }
  // F1 … F24
  if (n.size() >= 2 && n.size() <= 3 && n[0] == 'f' &&
      std::all_of(n.begin() + 1, n.end(), [](unsigned char c) { return std::isdigit(c); })) {
    // At most two digits get here, so stoi cannot overflow. "f05" becomes "F5", while "f0" and
    // "f25" fall through and are refused.
    const int num = std::stoi(n.substr(1));
    if (num >= 1 && num <= 24) {
      *key = "F" + std::to_string(num);
      return true;
    }
  }
  if (n.rfind("digit", 0) == 0 && n.size() == 6 && std::isdigit(static_cast<unsigned char>(n[5]))) {
    *key = std::string(1, n[5]);
    return true;
  }
  if (n.rfind("key", 0) == 0 && n.size() == 4 && std::isalpha(static_cast<unsigned char>(n[3]))) {
    *key = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(n[3]))));
    return true;
  }
  return false;
}

std::string shorten(std::string_view s) {
  constexpr size_t kMax = 64;
  if (s.size() <= kMax) return std::string(s);
  return std::string(s.substr(0, kMax)) + "…";
}

}  // namespace

ParseResult parse_accelerator(std::string_view text) {
  ParseResult r;
  if (text.empty()) {
    r.error = "boş kısayol";
    return r;
  }
  const auto parts = split_plus(text);
  uint8_t mods = 0;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    uint8_t m = 0;
    if (!modifier_of(parts[i], &m)) {
      r.error = "bilinmeyen değiştirici tuş \"" + shorten(parts[i]) + "\"";
      return r;
    }
    // A repeated modifier changes nothing: "Ctrl+Control+A" sets kCtrl once.
    mods |= m;
  }
  std::string key;
  if (!key_of(parts.back(), &key)) {
    uint8_t m = 0;
    // Here `m` is discarded; the call only picks the message, so "Ctrl+Shift" is told that the
    // main key is missing rather than that "Shift" is unknown.
    r.error = modifier_of(parts.back(), &m) ? "kısayolda asıl tuş yok"
                                            : "bilinmeyen tuş \"" + shorten(parts.back()) + "\"";
    return r;
  }
  r.ok = true;
  r.shortcut = Shortcut{mods, key};
  return r;
}

// The order is fixed here and differs from the bit order, so equal shortcuts print alike. Control
// with the key "+" prints "Ctrl++", which parse_accelerator reads back to the same shortcut.
std::string to_string(const Shortcut& s) {
  std::string out;
  if (s.mods & kCtrl) out += "Ctrl+";
  if (s.mods & kSuper) out += "Super+";
  if (s.mods & kAlt) out += "Alt+";
  if (s.mods & kShift) out += "Shift+";
  return out + s.key;
}

}  // namespace tivli::shortcuts

/*
 * Turns shortcut text such as "Ctrl+Shift+K" into a modifier mask and one canonical key name, and
 * maps that name to XKB position names and keysym names. parse_accelerator splits the text, reads
 * every part but the last as a modifier and the last as the key. The canonical spelling written by
 * key_of ties the steps together: key_position and keysym_name compare it exactly, case included,
 * so they expect keys that came through the parser. to_string goes the other way, and its text
 * parses back to the same shortcut. The tables are constant and no state is kept between calls.
 */
#include "accelerator/accelerator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "util/utf8.h"

namespace tivli::shortcuts {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // the bytes of non-ASCII text can be where char is signed.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Returns at least one part, so callers may use back() unchecked. "Ctrl++" gives "Ctrl" and "+":
// the first plus ends a part, and the second sits at the new start, so it stays as text. "Ctrl+"
// gives "Ctrl" and an empty part. The views point into the caller's text.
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

// Only "cmd" and "command" depend on the use: Ctrl in a menu, Super for a global shortcut. The
// parser also calls this on the last part, to tell a missing key from an unknown one.
std::optional<uint8_t> modifier_of(std::string_view name, Use use) {
  const std::string n = ascii_lower(name);
  if (n == "cmdorctrl" || n == "commandorcontrol" || n == "ctrl" || n == "control") return kCtrl;
  if (n == "cmd" || n == "command") return use == Use::Menu ? kCtrl : kSuper;
  if (n == "alt" || n == "option") return kAlt;
  if (n == "shift") return kShift;
  if (n == "super" || n == "meta") return kSuper;
  return std::nullopt;
}

// The alias must be lower case, since key_of lowers the input before comparing. The canonical form
// must match the spelling in the position and keysym tables, or those lookups miss the key.
struct NamedKey {
  std::string_view alias;
  std::string_view canonical;
};

constexpr std::array kNamedKeys = {
    NamedKey{"space", "Space"},
    NamedKey{"up", "Up"},
    NamedKey{"down", "Down"},
    NamedKey{"left", "Left"},
    NamedKey{"right", "Right"},
    NamedKey{"arrowup", "Up"},
    NamedKey{"arrowdown", "Down"},
    NamedKey{"arrowleft", "Left"},
    NamedKey{"arrowright", "Right"},
    NamedKey{"enter", "Enter"},
    NamedKey{"return", "Enter"},
    NamedKey{"tab", "Tab"},
    NamedKey{"backspace", "Backspace"},
    NamedKey{"delete", "Delete"},
    NamedKey{"escape", "Escape"},
    NamedKey{"esc", "Escape"},
    NamedKey{"home", "Home"},
    NamedKey{"end", "End"},
    NamedKey{"pageup", "PageUp"},
    NamedKey{"pagedown", "PageDown"},
    NamedKey{"insert", "Insert"},
    NamedKey{"plus", "+"},
    NamedKey{"comma", ","},
    NamedKey{"period", "."},
    NamedKey{"minus", "-"},
    NamedKey{"equal", "="},
    NamedKey{"slash", "/"},
    NamedKey{"backslash", "\\"},
    NamedKey{"semicolon", ";"},
    NamedKey{"quote", "'"},
    NamedKey{"backquote", "`"},
    NamedKey{"bracketleft", "["},
    NamedKey{"bracketright", "]"},
    NamedKey{"printscreen", "PrintScreen"},
    NamedKey{"pause", "Pause"},
    NamedKey{"contextmenu", "ContextMenu"},
    NamedKey{"intlbackslash", "IntlBackslash"},
    NamedKey{"intlro", "IntlRo"},
    NamedKey{"intlyen", "IntlYen"},
    NamedKey{"numpadadd", "NumpadAdd"},
    NamedKey{"numpadsubtract", "NumpadSubtract"},
    NamedKey{"numpadmultiply", "NumpadMultiply"},
    NamedKey{"numpaddivide", "NumpadDivide"},
    NamedKey{"numpaddecimal", "NumpadDecimal"},
    NamedKey{"numpadenter", "NumpadEnter"},
    NamedKey{"numpadequal", "NumpadEqual"},
};

// Guards the std::stoi calls below, which throw on text without a number. Together with the length
// limit of three it leaves one or two digits after the "F", so overflow cannot happen either.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Writes to key only when it returns true. Single characters are settled first, then aliases,
// function keys and physical key names; an empty name matches none of them and is refused.
bool key_of(std::string_view name, std::string* key) {
  if (name.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(name[0]);
    if (std::isalnum(c)) {
      *key = std::string(1, static_cast<char>(std::toupper(c)));
      return true;
    }
    // Punctuation outside the position table, such as "!", is accepted here too; such a key gets a
    // keysym name but no position.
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
  if (n.size() >= 2 && n.size() <= 3 && n[0] == 'f' && all_digits(std::string_view(n).substr(1))) {
    // Rebuilding the name from the number drops a leading zero: "f05" becomes "F5". "F0" and "F25"
    // fail the range test and fall through to the final refusal.
    const int num = std::stoi(n.substr(1));
    if (num >= 1 && num <= 24) {
      *key = "F" + std::to_string(num);
      return true;
    }
  }
  // Physical key names as the browser reports them: "Digit7", "KeyQ", "Numpad7".
  if (n.rfind("digit", 0) == 0 && n.size() == 6 && std::isdigit(static_cast<unsigned char>(n[5]))) {
    *key = std::string(1, n[5]);
    return true;
  }
  if (n.rfind("key", 0) == 0 && n.size() == 4 && std::isalpha(static_cast<unsigned char>(n[3]))) {
    *key = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(n[3]))));
    return true;
  }
  if (n.rfind("numpad", 0) == 0 && n.size() == 7 && std::isdigit(static_cast<unsigned char>(n[6]))) {
    *key = "Numpad" + std::string(1, n[6]);
    return true;
  }
  return false;
}

struct Position {
  std::string_view key;
  std::string_view xkb;
};

// Key positions by their XKB names, which name the place on the keyboard whatever the layout.
constexpr std::array kPositions = {
    Position{"`", "TLDE"},
    Position{"1", "AE01"},
    Position{"2", "AE02"},
    Position{"3", "AE03"},
    Position{"4", "AE04"},
    Position{"5", "AE05"},
    Position{"6", "AE06"},
    Position{"7", "AE07"},
    Position{"8", "AE08"},
    Position{"9", "AE09"},
    Position{"0", "AE10"},
    Position{"-", "AE11"},
    Position{"=", "AE12"},
    Position{"IntlYen", "AE13"},
    Position{"Q", "AD01"},
    Position{"W", "AD02"},
    Position{"E", "AD03"},
    Position{"R", "AD04"},
    Position{"T", "AD05"},
    Position{"Y", "AD06"},
    Position{"U", "AD07"},
    Position{"I", "AD08"},
    Position{"O", "AD09"},
    Position{"P", "AD10"},
    Position{"[", "AD11"},
    Position{"]", "AD12"},
    Position{"A", "AC01"},
    Position{"S", "AC02"},
    Position{"D", "AC03"},
    Position{"F", "AC04"},
    Position{"G", "AC05"},
    Position{"H", "AC06"},
    Position{"J", "AC07"},
    Position{"K", "AC08"},
    Position{"L", "AC09"},
    Position{";", "AC10"},
    Position{"'", "AC11"},
    Position{"\\", "BKSL"},
    Position{"Z", "AB01"},
    Position{"X", "AB02"},
    Position{"C", "AB03"},
    Position{"V", "AB04"},
    Position{"B", "AB05"},
    Position{"N", "AB06"},
    Position{"M", "AB07"},
    Position{",", "AB08"},
    Position{".", "AB09"},
    Position{"/", "AB10"},
    Position{"IntlRo", "AB11"},
    Position{"IntlBackslash", "LSGT"},
    Position{"Space", "SPCE"},
    Position{"Enter", "RTRN"},
    Position{"Tab", "TAB"},
    Position{"Backspace", "BKSP"},
    Position{"Escape", "ESC"},
    Position{"Delete", "DELE"},
    Position{"Insert", "INS"},
    Position{"Home", "HOME"},
    Position{"End", "END"},
    Position{"PageUp", "PGUP"},
    Position{"PageDown", "PGDN"},
    Position{"Up", "UP"},
    Position{"Down", "DOWN"},
    Position{"Left", "LEFT"},
    Position{"Right", "RGHT"},
    Position{"PrintScreen", "PRSC"},
    Position{"Pause", "PAUS"},
    Position{"ContextMenu", "COMP"},
    Position{"Numpad0", "KP0"},
    Position{"Numpad1", "KP1"},
    Position{"Numpad2", "KP2"},
    Position{"Numpad3", "KP3"},
    Position{"Numpad4", "KP4"},
    Position{"Numpad5", "KP5"},
    Position{"Numpad6", "KP6"},
    Position{"Numpad7", "KP7"},
    Position{"Numpad8", "KP8"},
    Position{"Numpad9", "KP9"},
    Position{"NumpadAdd", "KPAD"},
    Position{"NumpadSubtract", "KPSU"},
    Position{"NumpadMultiply", "KPMU"},
    Position{"NumpadDivide", "KPDV"},
    Position{"NumpadDecimal", "KPDL"},
    Position{"NumpadEnter", "KPEN"},
    Position{"NumpadEqual", "KPEQ"},
};

// Limits quoted input in error texts to 64 bytes plus the ellipsis.
std::string shorten(std::string_view s) {
  constexpr size_t kMax = 64;
  if (s.size() <= kMax) return std::string(s);
  // Never inside a UTF-8 sequence: the text goes into the log and into JSON answers.
  size_t cut = 0;
  // cut trails next by one character, so it holds the last boundary at or below 64. With 63 ASCII
  // bytes followed by a two-byte letter, next goes from 63 to 65 and cut stays at 63, leaving the
  // letter out whole. The loop relies on the decoder reporting a length of at least one.
  for (size_t next = 0; next <= kMax; next += util::decode_utf8(s, next).length) cut = next;
  return std::string(s.substr(0, cut)) + "…";
}

}  // namespace

// "shift+ctrl+digit7" becomes the Ctrl and Shift bits with key "7". Modifiers are combined with
// OR, so their order does not matter and a repeated one has no effect.
Result<Shortcut> parse_accelerator(std::string_view text, Use use) {
  if (text.empty()) return fail("boş kısayol");
  const auto parts = split_plus(text);
  uint8_t mods = 0;
  // Stops before the last part, which is the key. Text with a single part skips the loop, so "F5"
  // alone is a valid shortcut without modifiers.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto m = modifier_of(parts[i], use);
    if (!m) return fail("bilinmeyen değiştirici tuş \"" + shorten(parts[i]) + "\"");
    mods |= *m;
  }
  std::string key;
  if (!key_of(parts.back(), &key)) {
    // "Ctrl+Shift" ends in a modifier and gets the message about a missing key; anything else,
    // including the empty part left by "Ctrl+", is reported as an unknown key.
    return fail(modifier_of(parts.back(), use) ? std::string("kısayolda asıl tuş yok")
                                               : "bilinmeyen tuş \"" + shorten(parts.back()) + "\"");
  }
  return Shortcut{mods, key};
}

// Expects the canonical spelling: "Q" gives "AD01", while "q" gives nothing. The returned view
// refers to string literals and stays valid after the call.
std::optional<std::string_view> key_position(std::string_view key) {
  static const std::array<std::string_view, 24> kFunctionKeys = {
      "FK01", "FK02", "FK03", "FK04", "FK05", "FK06", "FK07", "FK08", "FK09", "FK10", "FK11", "FK12",
      "FK13", "FK14", "FK15", "FK16", "FK17", "FK18", "FK19", "FK20", "FK21", "FK22", "FK23", "FK24"};
  for (const auto& p : kPositions) {
    if (p.key == key) return p.xkb;
  }
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' && all_digits(key.substr(1))) {
    const int num = std::stoi(std::string(key.substr(1)));
    if (num >= 1 && num <= 24) return kFunctionKeys[static_cast<size_t>(num - 1)];
  }
  return std::nullopt;
}

std::optional<std::string> keysym_name(std::string_view key) {
  struct Keysym {
    std::string_view key, name;
  };
  static constexpr std::array kKeysyms = {
      Keysym{"Space", "space"},
      Keysym{"Up", "Up"},
      Keysym{"Down", "Down"},
      Keysym{"Left", "Left"},
      Keysym{"Right", "Right"},
      Keysym{"Enter", "Return"},
      Keysym{"Tab", "Tab"},
      Keysym{"Backspace", "BackSpace"},
      Keysym{"Delete", "Delete"},
      Keysym{"Escape", "Escape"},
      Keysym{"Home", "Home"},
      Keysym{"End", "End"},
      Keysym{"PageUp", "Page_Up"},
      Keysym{"PageDown", "Page_Down"},
      Keysym{"Insert", "Insert"},
      Keysym{"PrintScreen", "Print"},
      Keysym{"Pause", "Pause"},
      Keysym{"ContextMenu", "Menu"},
      Keysym{"+", "plus"},
      Keysym{",", "comma"},
      Keysym{".", "period"},
      Keysym{"-", "minus"},
      Keysym{"=", "equal"},
      Keysym{"/", "slash"},
      Keysym{"\\", "backslash"},
      Keysym{";", "semicolon"},
      Keysym{"'", "apostrophe"},
      Keysym{"`", "grave"},
      Keysym{"[", "bracketleft"},
      Keysym{"]", "bracketright"},
      Keysym{"!", "exclam"},
      Keysym{"\"", "quotedbl"},
      Keysym{"#", "numbersign"},
      Keysym{"$", "dollar"},
      Keysym{"%", "percent"},
      Keysym{"&", "ampersand"},
      Keysym{"(", "parenleft"},
      Keysym{")", "parenright"},
      Keysym{"*", "asterisk"},
      Keysym{":", "colon"},
      Keysym{"<", "less"},
      Keysym{">", "greater"},
      Keysym{"?", "question"},
      Keysym{"@", "at"},
      Keysym{"^", "asciicircum"},
      Keysym{"_", "underscore"},
      Keysym{"{", "braceleft"},
      Keysym{"|", "bar"},
      Keysym{"}", "braceright"},
      Keysym{"~", "asciitilde"},
      Keysym{"NumpadAdd", "KP_Add"},
      Keysym{"NumpadSubtract", "KP_Subtract"},
      Keysym{"NumpadMultiply", "KP_Multiply"},
      Keysym{"NumpadDivide", "KP_Divide"},
      Keysym{"NumpadDecimal", "KP_Decimal"},
      Keysym{"NumpadEnter", "KP_Enter"},
      Keysym{"NumpadEqual", "KP_Equal"},
  };
  for (const auto& k : kKeysyms) {
    if (k.key == key) return std::string(k.name);
  }
  if (key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0]))) {
    // Keysym names tell "q" from "Q", and the unshifted key is the lower-case one; Shift is
    // carried in the modifier mask instead.
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
  }
  if (key.size() == 1 && std::isdigit(static_cast<unsigned char>(key[0]))) return std::string(key);
  // Covers only the keypad digits, "Numpad7" to "KP_7"; the keypad operators were already matched
  // in the table.
  if (key.size() == 7 && key.rfind("Numpad", 0) == 0 && std::isdigit(static_cast<unsigned char>(key[6]))) {
    return "KP_" + std::string(1, key[6]);
  }
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' && all_digits(key.substr(1))) {
    const int num = std::stoi(std::string(key.substr(1)));
    // The number only checks the range and the text is returned as given, which relies on key_of
    // having removed leading zeros.
    if (num >= 1 && num <= 24) return std::string(key);
  }
  return std::nullopt;
}

// The fixed modifier order gives equal shortcuts equal text: "shift+ctrl+a" comes out as
// "Ctrl+Shift+A". "Super" is written rather than "Cmd" because it reads back the same for both
// uses. A plus key gives "Ctrl++", which split_plus takes apart again.
std::string to_string(const Shortcut& s) {
  std::string out;
  if (s.mods & kCtrl) out += "Ctrl+";
  if (s.mods & kSuper) out += "Super+";
  if (s.mods & kAlt) out += "Alt+";
  if (s.mods & kShift) out += "Shift+";
  return out + s.key;
}

}  // namespace tivli::shortcuts

// Accelerator strings ("CmdOrCtrl+Shift+Space") and the parsed shortcut they name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tivli::shortcuts {

enum Modifier : uint8_t {
  kCtrl = 1 << 0,
  kAlt = 1 << 1,
  kShift = 1 << 2,
  kSuper = 1 << 3,
};

// A key combination: a set of modifiers and one key in its canonical name
// ("A", "7", "Space", "Up", "F5", "Enter", "," …).
struct Shortcut {
  uint8_t mods = 0;
  std::string key;
  bool operator==(const Shortcut&) const = default;
};

struct ParseResult {
  bool ok = false;
  Shortcut shortcut;
  std::string error;
};

// Parses modifier names and one key joined by "+", key last; modifier order does not matter.
// "CmdOrCtrl"/"CommandOrControl" is Control on this platform. The text is not trimmed.
ParseResult parse_accelerator(std::string_view text);

// Where a canonical key sits on the keyboard, as its XKB key name ("AC10" for ";"), so a
// grab takes the same physical key the settings page recorded, whatever the layout.
// Nothing for keys without one fixed place ("+", "!").
std::optional<std::string_view> key_position(std::string_view key);

// Canonical text of a shortcut ("Ctrl+Shift+E"), for messages and the toolkit adapter.
std::string to_string(const Shortcut& shortcut);

}  // namespace tivli::shortcuts

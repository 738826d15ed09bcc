// Accelerator strings ("CmdOrCtrl+Shift+Space") and the parsed shortcut they name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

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

// Where an accelerator is used decides what "Cmd" names off a Mac. In both uses
// "CmdOrCtrl"/"CommandOrControl" and "Ctrl"/"Control" are Control, "Super" and "Meta" are Super,
// "Alt"/"Option" is Alt and "Shift" is Shift.
enum class Use {
  // Application menu items ("Cmd+Shift+H"): "Cmd"/"Command" is Control, since Linux menus put on
  // Control what a Mac menu puts on Command.
  Menu,
  // Global shortcuts from the settings: "Cmd"/"Command" is the Super key, the key in the Command
  // key's place; the settings page writes "CmdOrCtrl" for Control.
  Global,
};

// Parses modifier names and one key joined by "+", key last; modifier order does not matter and
// names are case-insensitive. The text is not trimmed. The error is a Turkish message.
Result<Shortcut> parse_accelerator(std::string_view text, Use use);

// The X keysym name of a canonical key ("comma" for ",", "a" for "A", "Return" for "Enter"),
// for toolkits that take keys by keysym. Nothing for keys that have none without a layout.
std::optional<std::string> keysym_name(std::string_view key);

// Where a canonical key sits on the keyboard, as its XKB key name ("AC10" for ";"), so a
// grab takes the same physical key the settings page recorded, whatever the layout.
// Nothing for keys without one fixed place ("+", "!").
std::optional<std::string_view> key_position(std::string_view key);

// Canonical text of a shortcut ("Ctrl+Shift+E"), for messages and the toolkit adapter.
std::string to_string(const Shortcut& shortcut);

}  // namespace tivli::shortcuts

#include <gtest/gtest.h>

#include "accelerator/accelerator.h"

namespace tivli::shortcuts {
namespace {

// The one place the two uses differ is "Cmd": Control in a menu, Super for a global shortcut.
TEST(AcceleratorUse, CmdMeansControlInMenusAndSuperForGlobalShortcuts) {
  const struct {
    const char* text;
    const char* menu;  // canonical form, or nullptr when it does not parse
    const char* global;
  } cases[] = {
      {"Cmd+,", "Ctrl+,", "Super+,"},
      {"Cmd+Shift+H", "Ctrl+Shift+H", "Super+Shift+H"},
      {"command+r", "Ctrl+R", "Super+R"},
      {"CmdOrCtrl+Shift+Space", "Ctrl+Shift+Space", "Ctrl+Shift+Space"},
      {"CommandOrControl+7", "Ctrl+7", "Ctrl+7"},
      {"Ctrl+Cmd+K", "Ctrl+K", "Ctrl+Super+K"},
      {"Super+E", "Super+E", "Super+E"},
      {"Meta+E", "Super+E", "Super+E"},
      {"Option+Up", "Alt+Up", "Alt+Up"},
      {"Cmd++", "Ctrl++", "Super++"},
      {"Cmd", nullptr, nullptr},
      {"Cmd+Hyper+E", nullptr, nullptr},
      {"Cmd+Return", "Ctrl+Enter", "Super+Enter"},
  };
  for (const auto& c : cases) {
    for (const auto& [use, expected] : {std::pair{Use::Menu, c.menu}, std::pair{Use::Global, c.global}}) {
      const auto r = parse_accelerator(c.text, use);
      const char* name = use == Use::Menu ? "menu" : "global";
      ASSERT_EQ(r.ok(), expected != nullptr) << c.text << " (" << name << ")";
      if (r) {
        EXPECT_EQ(to_string(*r), expected) << c.text << " (" << name << ")";
      }
    }
  }
}

TEST(AcceleratorUse, ErrorsNameWhatIsWrong) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "boş kısayol"},
      {"Cmd+Shift", "kısayolda asıl tuş yok"},
      {"Hyper+E", "bilinmeyen değiştirici tuş \"Hyper\""},
      {"Cmd+Bogus", "bilinmeyen tuş \"Bogus\""},
  };
  for (const auto& c : cases) {
    for (const Use use : {Use::Menu, Use::Global}) {
      const auto r = parse_accelerator(c.text, use);
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // A long name is cut at 64 bytes, never inside a character.
  const auto whole = parse_accelerator(std::string(62, 'x') + "ğ+E", Use::Global);
  EXPECT_EQ(whole.error(), "bilinmeyen değiştirici tuş \"" + std::string(62, 'x') + "ğ\"");
  const auto cut = parse_accelerator(std::string(63, 'x') + "ğ+E", Use::Global);
  EXPECT_EQ(cut.error(), "bilinmeyen değiştirici tuş \"" + std::string(63, 'x') + "…\"");
}

// Every key the parser accepts that has a keysym of its own gets the right one.
TEST(AcceleratorUse, CanonicalKeysMapToTheirKeysyms) {
  const struct {
    const char* key;
    const char* keysym;  // nullptr: none without a layout
  } cases[] = {
      {"A", "a"},
      {"Z", "z"},
      {"7", "7"},
      {",", "comma"},
      {"+", "plus"},
      {"\\", "backslash"},
      {"'", "apostrophe"},
      {"`", "grave"},
      {"Space", "space"},
      {"Enter", "Return"},
      {"Backspace", "BackSpace"},
      {"PageUp", "Page_Up"},
      {"PrintScreen", "Print"},
      {"ContextMenu", "Menu"},
      {"F1", "F1"},
      {"F24", "F24"},
      {"Numpad0", "KP_0"},
      {"NumpadAdd", "KP_Add"},
      {"NumpadEnter", "KP_Enter"},
      {"IntlBackslash", nullptr},
      {"IntlRo", nullptr},
      {"F25", nullptr},
  };
  for (const auto& c : cases) {
    const auto name = keysym_name(c.key);
    ASSERT_EQ(name.has_value(), c.keysym != nullptr) << c.key;
    if (name) {
      EXPECT_EQ(*name, c.keysym) << c.key;
    }
  }
  // Every single-character key the parser accepts has one (the menu installs it by keysym).
  for (int ch = 0x21; ch < 0x7F; ++ch) {
    const std::string key(1, static_cast<char>(ch));
    const auto parsed = parse_accelerator("Cmd+" + key, Use::Menu);
    ASSERT_TRUE(parsed) << key;
    EXPECT_TRUE(keysym_name(parsed->key).has_value()) << key;
  }
}

}  // namespace
}  // namespace tivli::shortcuts

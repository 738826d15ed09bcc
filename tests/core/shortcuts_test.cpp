#include "fixture.h"
#include "shortcuts/shortcuts.h"

namespace tivli::testing {
namespace {

using Calls = std::vector<std::string>;
using shortcuts::parse_accelerator;

TEST(Accelerator, Parsing) {
  const struct {
    const char* text;
    const char* canonical;  // nullptr: does not parse
  } cases[] = {
      {"CmdOrCtrl+Shift+E", "Ctrl+Shift+E"},
      {"Shift+CmdOrCtrl+E", "Ctrl+Shift+E"},
      {"CmdOrCtrl+Shift+Space", "Ctrl+Shift+Space"},
      {"CmdOrCtrl+Alt+Up", "Ctrl+Alt+Up"},
      {"Alt+F5", "Alt+F5"},
      {"CmdOrCtrl+,", "Ctrl+,"},
      {"CmdOrCtrl++", "Ctrl++"},
      {"Ctrl+Shift+e", "Ctrl+Shift+E"},
      {"CommandOrControl+7", "Ctrl+7"},
      {"Super+Enter", "Super+Enter"},
      {"E", "E"},
      {"Hyper+E", nullptr},
      {"CmdOrCtrl+Shift", nullptr},
      {"CmdOrCtrl+Shift+Bogus", nullptr},
      {"", nullptr},
      {" CmdOrCtrl+E", nullptr},
      {"CmdOrCtrl+Ğ", nullptr},
      {"F25", nullptr},
  };
  for (const auto& c : cases) {
    const auto r = parse_accelerator(c.text);
    EXPECT_EQ(r.ok, c.canonical != nullptr) << c.text;
    if (r.ok) {
      EXPECT_EQ(shortcuts::to_string(r.shortcut), c.canonical) << c.text;
    } else {
      EXPECT_FALSE(r.error.empty());
    }
  }
  const auto long_one = parse_accelerator(std::string(10 * 1024, 'X') + "+E");
  EXPECT_FALSE(long_one.ok);
  EXPECT_LT(long_one.error.size(), 200u);
}

class ShortcutsTest : public CoreTest {};

TEST_F(ShortcutsTest, RegistrationLogsEachOutcome) {
  Settings s;
  s.quick_shortcut = "Shift+CmdOrCtrl+E";  // same combination as the toggle
  s.screenshot_shortcut = "Hyper+S";
  shortcuts::register_shortcuts(app, s);
  EXPECT_EQ(log_messages(shell),
            (Calls{"kısayol kayıtlı: CmdOrCtrl+Shift+E", "kısayol KAYIT HATASI Shift+CmdOrCtrl+E: kısayol zaten kayıtlı",
                   "kısayol ÇÖZÜMLENEMEDİ Hyper+S: bilinmeyen değiştirici tuş \"Hyper\""}));
  EXPECT_EQ(shell.calls().front(), "unregister_all_shortcuts");
  EXPECT_EQ(shell.registered, (Calls{"Ctrl+Shift+E"}));
}

TEST_F(ShortcutsTest, BlankSettingsAreSkippedSilentlyAndSavesReRegister) {
  Settings s;
  s.toggle_shortcut = "  ";
  s.quick_shortcut = "";
  shell.taken_shortcuts = {"Ctrl+Shift+S"};
  shortcuts::register_shortcuts(app, s);
  EXPECT_EQ(log_messages(shell), (Calls{"kısayol KAYIT HATASI CmdOrCtrl+Shift+S: kısayol başka bir uygulamada kayıtlı"}));
  shell.taken_shortcuts.clear();
  shortcuts::register_shortcuts(app, Settings{});
  shortcuts::register_shortcuts(app, Settings{});
  EXPECT_EQ(shell.registered.size(), 3u);
  EXPECT_EQ(shell.calls_starting("unregister_all_shortcuts").size(), 3u);
}

TEST_F(ShortcutsTest, PressesPickTheFirstMatchingActionOnANewThread) {
  add_window("main");
  const auto press = [&](const char* text, shell::ShortcutState state = shell::ShortcutState::Pressed) {
    shell.clear_calls();
    shortcuts::handle_shortcut(app, parse_accelerator(text).shortcut, state);
    return shell.calls();
  };
  EXPECT_EQ(press("Shift+Ctrl+E"), (Calls{"spawn_thread", "is_visible main", "is_focused main", "hide main"}));
  EXPECT_TRUE(press("Ctrl+Shift+E", shell::ShortcutState::Released).empty());
  EXPECT_EQ(press("Ctrl+Shift+Space"), (Calls{"spawn_thread", "create quick"}));
  EXPECT_EQ(press("Ctrl+Alt+Q"), (Calls{"spawn_thread"}));  // nothing chosen

  Settings s;
  s.quick_shortcut = "CmdOrCtrl+Shift+E";  // duplicate: the toggle wins
  set_settings_in_state(s);
  EXPECT_EQ(shortcuts::action_for(s, parse_accelerator("Ctrl+Shift+E").shortcut), shortcuts::Action::Toggle);
  s.toggle_shortcut = "garbage+E";
  EXPECT_EQ(shortcuts::action_for(s, parse_accelerator("Ctrl+Shift+E").shortcut), shortcuts::Action::Quick);
}

}  // namespace
}  // namespace tivli::testing

/*
 * Follows a shortcut from its text in the settings to registration with the shell, and from a key
 * press back to an action. parse_accelerator turns text into modifiers and a key;
 * register_shortcuts sends what parsed to the shell in one batch, logs each outcome and keeps the
 * failures for last_failures; handle_shortcut matches a press against the settings held in the
 * app's state. The fake shell decides which combinations are taken and whether its answer comes at
 * once or only when answer_shortcuts is called.
 */
#include <map>

#include "fixture.h"
#include "shortcuts/shortcuts.h"

namespace tivli::testing {
namespace {

using Calls = std::vector<std::string>;
using shortcuts::parse_accelerator;
using shortcuts::Use;

// Modifiers may come in any order and are written back in a fixed one, while the key must come
// last. In "CmdOrCtrl++" the final plus is therefore the key. Text with modifiers alone is
// refused, as is a leading space, since nothing is trimmed here. Letter case is evened out, so "e"
// becomes "E".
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
      // Browser key-code names are accepted too.
      {"Ctrl+KeyQ", "Ctrl+Q"},
      {"Ctrl+Digit0", "Ctrl+0"},
      {"Alt+Semicolon", "Alt+;"},
      {"Ctrl+numpad7", "Ctrl+Numpad7"},
      {"Ctrl+Numpad10", nullptr},
      {"Shift+Super", nullptr},
      {"Super+Shift", nullptr},
  };
  for (const auto& c : cases) {
    const auto r = parse_accelerator(c.text, Use::Global);
    EXPECT_EQ(r.ok(), c.canonical != nullptr) << c.text;
    if (r) {
      EXPECT_EQ(shortcuts::to_string(*r), c.canonical) << c.text;
    } else {
      EXPECT_FALSE(r.error().empty());
    }
  }
  // The unknown modifier is 10 KiB long, but the message must stay under 200 bytes, so it cannot
  // quote the input whole.
  const auto long_one = parse_accelerator(std::string(10 * 1024, 'X') + "+E", Use::Global);
  ASSERT_FALSE(long_one);
  EXPECT_LT(long_one.error().size(), 200u);
}

// Every key the settings page's recorder can produce (KeyboardEvent.code → name), with the
// XKB place the shell grabs for it.
TEST(Accelerator, EveryRecordedKeyParsesAndHasItsOwnPlace) {
  std::vector<std::pair<std::string, std::string>> recorded = {
      {"`", "TLDE"},
      {"-", "AE11"},
      {"=", "AE12"},
      {"[", "AD11"},
      {"]", "AD12"},
      {"\\", "BKSL"},
      {";", "AC10"},
      {"'", "AC11"},
      {",", "AB08"},
      {".", "AB09"},
      {"/", "AB10"},
      {"IntlBackslash", "LSGT"},
      {"IntlRo", "AB11"},
      {"IntlYen", "AE13"},
      {"Space", "SPCE"},
      {"Enter", "RTRN"},
      {"Tab", "TAB"},
      {"Escape", "ESC"},
      {"Insert", "INS"},
      {"Home", "HOME"},
      {"End", "END"},
      {"PageUp", "PGUP"},
      {"PageDown", "PGDN"},
      {"Up", "UP"},
      {"Down", "DOWN"},
      {"Left", "LEFT"},
      {"Right", "RGHT"},
      {"PrintScreen", "PRSC"},
      {"Pause", "PAUS"},
      {"ContextMenu", "COMP"},
      {"NumpadAdd", "KPAD"},
      {"NumpadSubtract", "KPSU"},
      {"NumpadMultiply", "KPMU"},
      {"NumpadDivide", "KPDV"},
      {"NumpadDecimal", "KPDL"},
      {"NumpadEnter", "KPEN"},
      {"NumpadEqual", "KPEQ"},
      {"Q", "AD01"},
      {"I", "AD08"},
      {"A", "AC01"},
      {"L", "AC09"},
      {"Z", "AB01"},
      {"M", "AB07"},
      {"1", "AE01"},
      {"0", "AE10"},
      {"F1", "FK01"},
      {"F12", "FK12"},
      {"F24", "FK24"},
      {"Numpad0", "KP0"},
      {"Numpad9", "KP9"},
  };
  // These loops add whole key ranges with an empty place, which means that only parsing and
  // uniqueness are checked. Some keys are then listed twice, such as Q, and the owner check below
  // allows for that.
  for (char c = 'A'; c <= 'Z'; ++c) recorded.emplace_back(std::string(1, c), "");
  for (char c = '0'; c <= '9'; ++c) recorded.emplace_back(std::string(1, c), "");
  for (int n = 1; n <= 24; ++n) recorded.emplace_back("F" + std::to_string(n), "");
  for (int n = 0; n <= 9; ++n) recorded.emplace_back("Numpad" + std::to_string(n), "");

  std::map<std::string_view, std::string> owner;  // place → key, so no two keys share one
  for (const auto& [key, place] : recorded) {
    // Two different modifier sets show that the key name comes back unchanged whatever stands
    // before it.
    for (const char* mods : {"CmdOrCtrl+Shift+", "Super+Alt+"}) {
      const auto r = parse_accelerator(mods + key, Use::Global);
      ASSERT_TRUE(r) << mods << key << ": " << r.error();
      EXPECT_EQ(r->key, key);
    }
    const auto at = shortcuts::key_position(key);
    ASSERT_TRUE(at.has_value()) << key;
    if (!place.empty()) {
      EXPECT_EQ(*at, place) << key;
    }
    // emplace keeps the first owner of a place. A repeated key finds itself there and passes; a
    // different key means that two keys would be grabbed at one place. The map holds views, so the
    // place names must outlive the loop pass.
    const auto [it, fresh] = owner.emplace(*at, key);
    EXPECT_TRUE(fresh || it->second == key) << key << " and " << it->second << " share " << *at;
  }
  // Modifiers are a bit mask, so their order in the text leaves no trace in the parsed value.
  EXPECT_EQ(*parse_accelerator("Super+Shift+K", Use::Global),
            (shortcuts::Shortcut{shortcuts::kSuper | shortcuts::kShift, "K"}));
  // Keys with no fixed place are left to the layout's own keysyms.
  EXPECT_FALSE(shortcuts::key_position("+").has_value());
  EXPECT_FALSE(shortcuts::key_position("F25").has_value());
}

class ShortcutsTest : public CoreTest {};

TEST_F(ShortcutsTest, RegistrationLogsEachOutcome) {
  Settings s;
  s.quick_shortcut = "Shift+CmdOrCtrl+E";  // same combination as the toggle
  s.screenshot_shortcut = "Hyper+S";
  shortcuts::register_shortcuts(app, s);
  // Log lines quote the setting as it was typed, while the batch and the registered list use the
  // canonical form. The second Ctrl+Shift+E is sent along and refused by the shell, not filtered
  // out beforehand.
  EXPECT_EQ(log_messages(shell), (Calls{"kısayol kayıtlı: CmdOrCtrl+Shift+E",
                                        "kısayol KAYIT HATASI Shift+CmdOrCtrl+E: kısayol zaten kayıtlı",
                                        "kısayol ÇÖZÜMLENEMEDİ Hyper+S: bilinmeyen değiştirici tuş \"Hyper\""}));
  // One batch, the unparsable setting left out.
  EXPECT_EQ(shell.calls().front(), "register_shortcuts toggle=Ctrl+Shift+E quick=Ctrl+Shift+E");
  EXPECT_EQ(shell.registered, (Calls{"Ctrl+Shift+E"}));
}

TEST_F(ShortcutsTest, BlankSettingsAreSkippedSilentlyAndSavesReRegister) {
  Settings s;
  // Both spaces and an empty text count as blank. Neither leaves a log line, so the refused
  // screenshot shortcut is the only entry.
  s.toggle_shortcut = "  ";
  s.quick_shortcut = "";
  shell.taken_shortcuts = {"Ctrl+Shift+S"};
  shortcuts::register_shortcuts(app, s);
  EXPECT_EQ(log_messages(shell),
            (Calls{"kısayol KAYIT HATASI CmdOrCtrl+Shift+S: kısayol başka bir uygulamada kayıtlı"}));
  shell.taken_shortcuts.clear();
  shortcuts::register_shortcuts(app, Settings{});
  shortcuts::register_shortcuts(app, Settings{});
  // Three and not six after two full registrations: each batch replaces the one before it. The
  // call count of three covers the first, partly blank registration as well.
  EXPECT_EQ(shell.registered.size(), 3u);
  EXPECT_EQ(shell.calls_starting("register_shortcuts").size(), 3u);
}

TEST_F(ShortcutsTest, RegistrationReportsTheFieldsThatDidNotTakeEffect) {
  Settings s;
  s.toggle_shortcut = "CmdOrCtrl+Shift+Ş";
  s.quick_shortcut = "CmdOrCtrl+Shift+Space";
  s.screenshot_shortcut = "CmdOrCtrl+Shift+S";
  shell.taken_shortcuts = {"Ctrl+Shift+S"};
  // Each failure pairs the name of the settings field with a message. Parse errors and refusals by
  // the shell share one list in the settings' order, and the shortcut that worked is absent.
  const shortcuts::Failures expected = {
      {"toggle_shortcut", "Kısayol çözümlenemedi: bilinmeyen tuş \"Ş\""},
      {"screenshot_shortcut", "Kısayol kaydedilemedi: kısayol başka bir uygulamada kayıtlı"},
  };
  EXPECT_EQ(shortcuts::register_shortcuts(app, s), expected);
  EXPECT_EQ(shortcuts::last_failures(app), expected);
  // The next registration replaces the report; blank settings are no failure.
  shell.taken_shortcuts.clear();
  // Clearing the taken list removes one failure and the blank toggle the other, so the report must
  // end up empty.
  s.toggle_shortcut = " ";
  EXPECT_TRUE(shortcuts::register_shortcuts(app, s).empty());
  EXPECT_TRUE(shortcuts::last_failures(app).empty());
}

TEST_F(ShortcutsTest, TheBatchNamesEachActionForTheDesktop) {
  shortcuts::register_shortcuts(app, Settings{});
  // An assertion that stops the test, because the loop and the checks below index the batch.
  ASSERT_EQ(shell.registered_batch.size(), 3u);
  const std::pair<const char*, const char*> expected[] = {
      {"toggle", "Pencereyi getir/gizle"}, {"quick", "Hızlı Sor"}, {"screenshot", "Ekran Görüntüsünü Sohbete Ekle"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(shell.registered_batch[i].id, expected[i].first);
    EXPECT_EQ(shell.registered_batch[i].description, expected[i].second);
  }
  // Each entry carries both forms: the text as the setting spells it, and the parsed shortcut, for
  // which CmdOrCtrl and Ctrl are equal here.
  EXPECT_EQ(shell.registered_batch[1].text, "CmdOrCtrl+Shift+Space");
  EXPECT_EQ(shell.registered_batch[1].shortcut, *parse_accelerator("Ctrl+Shift+Space", Use::Global));
}

// A desktop that asks the user first answers later: nothing is said to work before it has (the
// outcomes are logged then, in the settings' order), and an answer overtaken by a newer
// registration is not reported.
TEST_F(ShortcutsTest, ALateAnswerIsLoggedAndReportedWhenItComes) {
  shell.shortcuts_answer_later = true;
  Settings s;
  s.toggle_shortcut = "Hyper+E";
  shell.taken_shortcuts = {"Ctrl+Shift+S"};
  // Parse errors are known without the shell, so they are returned at once even though nothing is
  // logged yet.
  const shortcuts::Failures parse_only = {
      {"toggle_shortcut", "Kısayol çözümlenemedi: bilinmeyen değiştirici tuş \"Hyper\""}};
  EXPECT_EQ(shortcuts::register_shortcuts(app, s), parse_only);
  EXPECT_TRUE(log_messages(shell).empty());

  // The answer brings both kinds of outcome together: the parse error is logged first because
  // toggle comes first in the settings, and the refusal joins the stored failures.
  ASSERT_TRUE(shell.answer_shortcuts());
  EXPECT_EQ(log_messages(shell),
            (Calls{"kısayol ÇÖZÜMLENEMEDİ Hyper+E: bilinmeyen değiştirici tuş \"Hyper\"",
                   "kısayol kayıtlı: CmdOrCtrl+Shift+Space",
                   "kısayol KAYIT HATASI CmdOrCtrl+Shift+S: kısayol başka bir uygulamada kayıtlı"}));
  EXPECT_EQ(
      shortcuts::last_failures(app),
      (shortcuts::Failures{parse_only[0],
                           {"screenshot_shortcut", "Kısayol kaydedilemedi: kısayol başka bir uygulamada kayıtlı"}}));

  // Two saves in a row: only the second's answer counts.
  shell.taken_shortcuts.clear();
  // These settings still contain the unparsable Hyper+E. If the answer to this registration were
  // reported, that failure would show up again in the last check.
  shortcuts::register_shortcuts(app, s);
  shortcuts::register_shortcuts(app, Settings{});
  EXPECT_TRUE(shortcuts::last_failures(app).empty());
  ASSERT_TRUE(shell.answer_shortcuts());
  // One answer was pending although two registrations were made, so a second request finds nothing
  // to deliver.
  EXPECT_FALSE(shell.answer_shortcuts());
  EXPECT_EQ(shell.registered, (Calls{"Ctrl+Shift+E", "Ctrl+Shift+Space", "Ctrl+Shift+S"}));
  EXPECT_TRUE(shortcuts::last_failures(app).empty());
}

TEST_F(ShortcutsTest, PressesPickTheFirstMatchingActionOnTheCommandQueue) {
  add_window("main");
  // Calls are cleared first, so each result holds only what that one press caused.
  const auto press = [&](const char* text, shell::ShortcutState state = shell::ShortcutState::Pressed) {
    shell.clear_calls();
    shortcuts::handle_shortcut(app, *parse_accelerator(text, Use::Global), state);
    return shell.calls();
  };
  EXPECT_EQ(press("Shift+Ctrl+E"), (Calls{"run_on_commands", "is_visible main", "is_focused main", "hide main"}));
  // A release is dropped before it reaches the command queue, otherwise one key stroke would
  // toggle twice.
  EXPECT_TRUE(press("Ctrl+Shift+E", shell::ShortcutState::Released).empty());
  EXPECT_EQ(press("Ctrl+Shift+Space"), (Calls{"run_on_commands", "create quick"}));
  EXPECT_EQ(press("Ctrl+Alt+Q"), (Calls{"run_on_commands"}));  // nothing chosen

  Settings s;
  s.quick_shortcut = "CmdOrCtrl+Shift+E";  // duplicate: the toggle wins
  set_settings_in_state(s);
  // action_for works on the settings passed to it, not on the app's state, so changing s is enough
  // for the next check.
  EXPECT_EQ(shortcuts::action_for(s, *parse_accelerator("Ctrl+Shift+E", Use::Global)), shortcuts::Action::Toggle);
  // A toggle that does not parse matches nothing, so the same combination now falls through to the
  // palette's shortcut.
  s.toggle_shortcut = "garbage+E";
  EXPECT_EQ(shortcuts::action_for(s, *parse_accelerator("Ctrl+Shift+E", Use::Global)), shortcuts::Action::Quick);
}

}  // namespace
}  // namespace tivli::testing

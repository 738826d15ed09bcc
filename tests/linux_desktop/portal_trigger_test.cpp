// Settings strings as the desktop portal's shortcut triggers, and a held key acting once.
#include <gtest/gtest.h>

#include "linux_desktop/portal_trigger.h"
#include "linux_desktop/repeat_gate.h"

namespace tivli::linux_desktop {
namespace {

TEST(PortalTrigger, SettingsStringsBecomeXdgTriggers) {
  const struct {
    const char* accelerator;
    const char* trigger;
  } cases[] = {
      {"CmdOrCtrl+Shift+Space", "CTRL+SHIFT+space"},
      {"CmdOrCtrl+Shift+E", "CTRL+SHIFT+e"},
      {"Super+Alt+K", "ALT+LOGO+k"},
      {"Cmd+Shift+K", "SHIFT+LOGO+k"},                      // in a global shortcut Cmd is the key in its place: Super
      {"Shift+Alt+Ctrl+Super+7", "CTRL+ALT+SHIFT+LOGO+7"},  // modifier order of the text does not matter
      {"Alt+F12", "ALT+F12"},
      {"Ctrl+Enter", "CTRL+Return"},
      {"Ctrl+Backspace", "CTRL+BackSpace"},
      {"Ctrl+PageDown", "CTRL+Page_Down"},
      {"Ctrl+Up", "CTRL+Up"},
      {"Ctrl+PrintScreen", "CTRL+Print"},
      {"Ctrl+,", "CTRL+comma"},
      {"Ctrl+;", "CTRL+semicolon"},
      {"Ctrl+'", "CTRL+apostrophe"},
      {"Ctrl+`", "CTRL+grave"},
      {"Ctrl++", "CTRL+plus"},
      {"Ctrl+[", "CTRL+bracketleft"},
      {"Ctrl+Numpad5", "CTRL+KP_5"},
      {"Ctrl+NumpadAdd", "CTRL+KP_Add"},
      {"Ctrl+KeyQ", "CTRL+q"},  // physical key names from the recorder
      {"Ctrl+Digit3", "CTRL+3"},
      {"F5", "F5"},
  };
  for (const auto& c : cases) {
    const auto t = portal_trigger(std::string_view(c.accelerator));
    ASSERT_TRUE(t.ok()) << c.accelerator << ": " << t.error();
    EXPECT_EQ(*t, c.trigger) << c.accelerator;
  }
}

TEST(PortalTrigger, WhatCannotBeATriggerSaysWhy) {
  const struct {
    const char* accelerator;
    const char* error_part;
  } cases[] = {
      {"Hyper+K", "bilinmeyen değiştirici"},  // the parser's text
      {"Ctrl+Shift", "asıl tuş yok"},
      {"", "boş"},
      {"Ctrl+IntlRo", "genel kısayol olamaz: IntlRo"},  // no keysym of its own on every layout
  };
  for (const auto& c : cases) {
    const auto t = portal_trigger(std::string_view(c.accelerator));
    ASSERT_FALSE(t.ok()) << c.accelerator;
    EXPECT_NE(t.error().find(c.error_part), std::string::npos) << c.accelerator << ": " << t.error();
  }
}

// Each case: a sequence of events ('P' press, 'R' release, with a server time), and for each
// press whether it acts.
TEST(RepeatGate, AHeldKeyActsOnce) {
  struct Event {
    char kind;
    std::optional<uint32_t> time;
    bool acts;  // presses only
  };
  const struct {
    const char* name;
    std::vector<Event> events;
  } cases[] = {
      {"press, release, press again", {{'P', 10, true}, {'R', 20, false}, {'P', 30, true}}},
      {"auto-repeat as repeated presses (detectable auto-repeat)",
       {{'P', 10, true}, {'P', 40, false}, {'P', 70, false}, {'R', 90, false}, {'P', 200, true}}},
      {"auto-repeat as release and press with one server time",
       {{'P', 10, true},
        {'R', 40, false},
        {'P', 40, false},
        {'R', 70, false},
        {'P', 70, false},
        {'R', 95, false},
        {'P', 300, true}}},
      {"no server times", {{'P', {}, true}, {'P', {}, false}, {'R', {}, false}, {'P', {}, true}}},
      {"a release without a press", {{'R', 5, false}, {'P', 9, true}}},
  };
  for (const auto& c : cases) {
    RepeatGate gate;
    for (size_t i = 0; i < c.events.size(); ++i) {
      const auto& e = c.events[i];
      if (e.kind == 'R') {
        gate.release("Ctrl+Shift+Space", e.time);
      } else {
        EXPECT_EQ(gate.press("Ctrl+Shift+Space", e.time), e.acts) << c.name << ", event " << i;
      }
    }
  }
}

TEST(RepeatGate, KeysAreHeldApartAndClearForgetsThem) {
  RepeatGate gate;
  EXPECT_TRUE(gate.press("Ctrl+Shift+E"));
  EXPECT_TRUE(gate.press("Ctrl+Shift+S"));  // another combination held at the same time
  EXPECT_FALSE(gate.press("Ctrl+Shift+E"));
  gate.clear();  // grabs replaced: the release of the old grab never comes
  EXPECT_TRUE(gate.press("Ctrl+Shift+E"));
}

}  // namespace
}  // namespace tivli::linux_desktop

/*
 * Drives the repeat gate on a clock the tests set by hand, so holds lasting seconds are checked
 * without waiting. Each test advances a local `now` that the gate reads through a callback, then
 * sends presses and releases and checks which presses act. The cases fix two limits on a hold:
 * presses up to 900 ms apart stay one hold, while a gap of 1200 ms starts a new one even without a
 * release.
 */
#include "linux_desktop/repeat_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tivli::linux_desktop {
namespace {

// One key's events on a clock of the test's own: which presses act.
TEST(RepeatGate, AHoldActsOnceAndALostReleaseLapses) {
  struct Event {
    char kind;  // p press, r release, c clear
    int64_t at;
    std::optional<uint32_t> time = std::nullopt;
  };
  const struct {
    const char* name;
    std::vector<Event> events;
    // Releases and clears add no entry. In the five-second hold the last press comes 5000 ms after
    // the first yet is still a repeat, so the lapse runs from the latest press, not the first.
    std::vector<bool> acts;  // one per press or tap
  } cases[] = {
      {"press, release, press", {{'p', 0}, {'r', 90}, {'p', 400}}, {true, true}},
      {"auto-repeat: presses every 40 ms after 600 ms",
       {{'p', 0}, {'p', 600}, {'p', 640}, {'p', 680}, {'r', 700}},
       {true, false, false, false}},
      {"a hold of five seconds acts once",
       {{'p', 0}, {'p', 600}, {'p', 1500}, {'p', 2400}, {'p', 3300}, {'p', 4200}, {'p', 5000}},
       {true, false, false, false, false, false, false}},
      {"the release never came: the next press a while later acts", {{'p', 0}, {'p', 2000}}, {true, true}},
      {"a quick second press with the release lost is taken as a repeat", {{'p', 0}, {'p', 300}}, {true, false}},
      {"fired without a key (no release follows), then a press a while later",
       {{'p', 0}, {'p', 1200}, {'r', 1290}},
       {true, true}},
      {"X11 without detectable repeat: release and press with one server time",
       {{'p', 0, 5000u}, {'r', 660, 5660u}, {'p', 660, 5660u}, {'r', 700, 5700u}, {'p', 900, 5900u}},
       {true, false, true}},
      {"cleared while held", {{'p', 0}, {'c', 10}, {'p', 20}}, {true, true}},
  };
  for (const auto& c : cases) {
    int64_t now = 0;
    RepeatGate gate([&now] { return now; });
    std::vector<bool> acts;
    for (const auto& e : c.events) {
      // The clock has to move before the event is sent, since the gate may read it during the
      // call.
      now = e.at;
      switch (e.kind) {
        case 'p': acts.push_back(gate.press("k", e.time)); break;
        case 'r': gate.release("k", e.time); break;
        case 'c': gate.clear(); break;
      }
    }
    EXPECT_EQ(acts, c.acts) << c.name;
  }
}

// Repeats handled late (the main loop was busy opening the palette) carry when they happened:
// still one hold.
TEST(RepeatGate, RepeatsHandledLateCountByWhenTheyHappened) {
  int64_t now = 0;
  RepeatGate gate([&now] { return now; });
  EXPECT_TRUE(gate.press("k", std::nullopt, 0));
  now = 2500;  // the loop comes back
  // Judged by the clock, 2500 ms after the first press would count as a lapsed hold; the event's
  // own time, 600, keeps it a repeat.
  EXPECT_FALSE(gate.press("k", std::nullopt, 600));
  EXPECT_FALSE(gate.press("k", std::nullopt, 640));
  gate.release("k");
  EXPECT_TRUE(gate.press("k", std::nullopt, 2600));
}

TEST(RepeatGate, KeysAreHeldApart) {
  int64_t now = 0;
  RepeatGate gate([&now] { return now; });
  EXPECT_TRUE(gate.press("a"));
  EXPECT_TRUE(gate.press("b"));
  now = 100;
  EXPECT_FALSE(gate.press("a"));
  gate.release("b");
  // The clock still reads 100, so it is the release that lets this press act, not a lapse.
  EXPECT_TRUE(gate.press("b"));
}

}  // namespace
}  // namespace tivli::linux_desktop

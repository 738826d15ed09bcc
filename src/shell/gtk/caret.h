// Caret blinking of the web views, stopped after a spell without input without waking WebKit's
// display refresh, and without anything a page could observe.
#pragma once

#include <glib.h>

#include <functional>

namespace tivli::gtkshell {

// Main thread only.
//
// WebKit 2.50 reads the toolkit's blink settings at every rendering update. With blinking off
// and the caret showing, its caret animator re-arms a zero-delay timer at each update, so the
// display refresh runs at 60 Hz for as long as a field is focused; with the caret hidden at that
// moment it stays hidden. A long blink time instead freezes the caret in its current phase. So
// the blink stops in two steps: blinking off for one blink period tells which phase the caret is
// in (the refresh runs on only when it shows), then a long blink time freezes a showing caret.
class CaretBlink {
 public:
  // `nudge` asks the focused web views for one repaint that changes nothing on screen; the
  // caret, blinking again, then shows at that repaint.
  explicit CaretBlink(std::function<bool()> nudge) : nudge_(std::move(nudge)) {}
  ~CaretBlink();
  CaretBlink(const CaretBlink&) = delete;
  CaretBlink& operator=(const CaretBlink&) = delete;

  // Keyboard or pointer input in any window, or a window shown or focused: the caret blinks
  // again, until the next spell without input.
  void note_input();
  // With TIVLI_TRACE_IDLE set: prints the display refresh's rate every few seconds.
  void trace_display();

 private:
  enum class Phase { Blinking, Probing, Frozen };
  void read_desktop();
  void set_blink(bool blink, int time_ms);
  void probe(int attempt);
  void sample_window(guint delay_ms);
  void check_probe();
  void clear_timers();

  std::function<bool()> nudge_;
  bool desktop_read_ = false;
  // Blinks and stops after a timeout, as GTK's own entries do: the views follow that.
  bool managed_ = false;
  int blink_time_ms_ = 1200;
  int blink_timeout_s_ = 10;
  Phase phase_ = Phase::Blinking;
  guint idle_source_ = 0;
  guint probe_source_ = 0;
  guint trace_source_ = 0;
  int probe_attempt_ = 0;
  int probe_ticking_windows_ = 0;
  long probe_wakeups_ = 0;
  gint64 probe_at_us_ = 0;
  long trace_wakeups_ = 0;
  gint64 trace_us_ = 0;
};

// Wake-ups so far of WebKit's display-refresh thread in this process: about 60 a second while
// it runs, none while it rests.
long display_refresh_wakeups();

}  // namespace tivli::gtkshell

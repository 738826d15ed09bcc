// Caret blinking and the idle display-refresh watch, both driven by the user's input.
#pragma once

#include <glib.h>

#include <functional>

namespace tivli::gtkshell {

// Main thread only.
class CaretBlink {
 public:
  // `restart_display` makes WebKit restart its display refresh (it then rests when idle).
  explicit CaretBlink(std::function<void()> restart_display) : restart_display_(std::move(restart_display)) {}
  ~CaretBlink();
  CaretBlink(const CaretBlink&) = delete;
  CaretBlink& operator=(const CaretBlink&) = delete;

  // Keyboard or pointer input in any window, or a window shown or focused: the caret blinks
  // again, until the next idle spell.
  void note_input();
  // After a load or the last input: from now on, restarts WebKit's display refresh whenever it
  // runs on although nobody acts and nothing blinks.
  void settle_display_later();

 private:
  void watch_display();

  std::function<void()> restart_display_;
  // The desktop's caret blinking stops after a spell without input (as GTK's own entries do);
  // the web views follow the toolkit setting, and a blinking caret repaints in software.
  bool blink_checked_ = false;
  bool blink_managed_ = false;
  bool blink_stopped_ = false;
  guint blink_source_ = 0;
  int blink_timeout_s_ = 10;
  guint watch_source_ = 0;
  guint soon_source_ = 0;
  long last_wakeups_ = -1;
  gint64 last_sample_us_ = 0;
  gint64 last_input_us_ = 0;
  // Restarts since the last input or load that did not quiet the refresh (a page animating on
  // purpose): the next one waits longer.
  int fruitless_restarts_ = 0;
  gint64 last_restart_us_ = 0;
};

}  // namespace tivli::gtkshell

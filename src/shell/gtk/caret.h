// Caret blinking and the idle display-refresh check, both driven by the user's input.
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
  // A moment after a load or the last input: restarts WebKit's display refresh when it runs on
  // although nothing changes on screen.
  void settle_display_later();

 private:
  std::function<void()> restart_display_;
  // The desktop's caret blinking stops after a spell without input (as GTK's own entries do);
  // the web views follow the toolkit setting, and a blinking caret repaints in software.
  bool blink_checked_ = false;
  bool blink_managed_ = false;
  bool blink_stopped_ = false;
  guint blink_source_ = 0;
  int blink_timeout_s_ = 10;
  guint settle_source_ = 0;
  long settle_wakeups_ = 0;
  gint64 last_input_us_ = 0;
};

}  // namespace tivli::gtkshell

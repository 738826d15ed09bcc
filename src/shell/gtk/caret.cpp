#include "shell/gtk/caret.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tivli::gtkshell {

namespace {

// Wake-ups so far of WebKit's display-refresh thread in this process: about 60 a second while
// it runs, none while it rests.
long display_refresh_wakeups() {
  long total = 0;
  GDir* dir = g_dir_open("/proc/self/task", 0, nullptr);
  if (!dir) return 0;
  while (const char* tid = g_dir_read_name(dir)) {
    const std::string base = std::string("/proc/self/task/") + tid;
    gchar* comm = nullptr;
    if (!g_file_get_contents((base + "/comm").c_str(), &comm, nullptr, nullptr)) continue;
    const bool vblank = g_str_has_prefix(comm, "VBlankMonitor");
    g_free(comm);
    gchar* status = nullptr;
    if (!vblank || !g_file_get_contents((base + "/status").c_str(), &status, nullptr, nullptr)) continue;
    for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"})
      if (const char* at = std::strstr(status, key)) total += std::strtol(at + std::strlen(key), nullptr, 10);
    g_free(status);
  }
  g_dir_close(dir);
  return total;
}

}  // namespace

CaretBlink::~CaretBlink() {
  if (blink_source_) g_source_remove(blink_source_);
  if (watch_source_) g_source_remove(watch_source_);
  if (soon_source_) g_source_remove(soon_source_);
}

// After a load, or later (the first poll's repaint, a focus change), WebKit's display refresh
// sometimes keeps ticking at 60 Hz with nothing to draw (the page process wakes for every tick):
// a few percent of a core for as long as the page shows. Unmapping and mapping the views again
// makes WebKit restart it, and it then stops when idle. One check every few seconds for as long
// as the app runs: a look at one thread's counters, far cheaper than the ticks it can save.
void CaretBlink::settle_display_later() {
  fruitless_restarts_ = 0;
  if (watch_source_) return;
  last_wakeups_ = display_refresh_wakeups();
  last_sample_us_ = g_get_monotonic_time();
  watch_source_ = g_timeout_add_seconds(
      4,
      [](gpointer data) -> gboolean {
        static_cast<CaretBlink*>(data)->watch_display();
        return G_SOURCE_CONTINUE;
      },
      this);
}

void CaretBlink::watch_display() {
  const gint64 now = g_get_monotonic_time();
  const long wakeups = display_refresh_wakeups();
  const double seconds = static_cast<double>(now - last_sample_us_) / G_USEC_PER_SEC;
  // Fewer than before: the refresh thread was replaced, this spell has no baseline.
  const double rate = wakeups >= last_wakeups_ && seconds > 0 ? (wakeups - last_wakeups_) / seconds : 0;
  last_wakeups_ = wakeups;
  last_sample_us_ = now;
  const bool ticking = rate >= 30;
  if (!ticking) fruitless_restarts_ = 0;
  // Never while the user acts or the caret blinks: then the ticks draw something.
  const bool quiet_user = now - last_input_us_ >= 3 * G_USEC_PER_SEC && (!blink_managed_ || blink_stopped_);
  // A restart that did not quiet it (a page animating on purpose): the next one waits longer.
  const gint64 wait_us =
      fruitless_restarts_ == 0 ? 0 : (G_GINT64_CONSTANT(10) << std::min(fruitless_restarts_ - 1, 6)) * G_USEC_PER_SEC;
  const bool act = ticking && quiet_user && now - last_restart_us_ >= wait_us;
  if (g_getenv("TIVLI_TRACE_IDLE"))
    g_print("tivli: display refresh %.1f/s%s%s\n", rate, ticking && !quiet_user ? " (user active)" : "",
            act ? " restarted" : "");
  if (!act) return;
  ++fruitless_restarts_;
  last_restart_us_ = now;
  restart_display_();
  // The restart itself wakes the refresh for a moment: the next sample starts after it.
  last_wakeups_ = display_refresh_wakeups();
}

void CaretBlink::note_input() {
  last_input_us_ = g_get_monotonic_time();
  settle_display_later();
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  if (!blink_checked_) {
    blink_checked_ = true;
    gboolean blink = FALSE;
    gint timeout = 10;
    g_object_get(settings, "gtk-cursor-blink", &blink, "gtk-cursor-blink-timeout", &timeout, nullptr);
    // A desktop that does not blink, or blinks for ever, is left as it is.
    blink_managed_ = blink && timeout > 0 && timeout < G_MAXINT / 2;
    blink_timeout_s_ = timeout;
  }
  if (!blink_managed_) return;
  if (blink_stopped_) {
    blink_stopped_ = false;
    g_object_set(settings, "gtk-cursor-blink", TRUE, nullptr);
  }
  if (blink_source_) g_source_remove(blink_source_);
  blink_source_ = g_timeout_add_seconds(
      static_cast<guint>(blink_timeout_s_),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<CaretBlink*>(data);
        self->blink_source_ = 0;
        self->blink_stopped_ = true;
        g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr);
        // The caret's last repaint can leave the display refresh running: looked at soon,
        // over a fresh spell.
        self->settle_display_later();
        self->last_wakeups_ = display_refresh_wakeups();
        self->last_sample_us_ = g_get_monotonic_time();
        if (self->soon_source_) g_source_remove(self->soon_source_);
        self->soon_source_ = g_timeout_add(
            1500,
            [](gpointer data) -> gboolean {
              auto* self = static_cast<CaretBlink*>(data);
              self->soon_source_ = 0;
              self->watch_display();
              return G_SOURCE_REMOVE;
            },
            self);
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace tivli::gtkshell

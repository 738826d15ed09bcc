#include "shell/gtk/caret.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace tivli::gtkshell {

namespace {

// Long enough that a frozen caret never changes phase while the app runs (WebKit's blink period
// is half the toolkit's blink time: here about six days).
constexpr int kFrozenBlinkTimeMs = 1000 * 1000 * 1000;
// After blinking is turned off, the caret's pending blink timer fires within one period; a
// repaint then keeps the display refresh awake a third of a second longer, ticking without
// observers. Only after both is a running refresh the caret's loop.
constexpr int kProbeSettleMs = 500;
constexpr int kProbeWindowMs = 300;
constexpr int kProbeAttempts = 3;
// The display refresh runs at the screen's rate (60 Hz here); half of that is running.
constexpr double kTickingPerSecond = 30;

}  // namespace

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

CaretBlink::~CaretBlink() {
  clear_timers();
  if (trace_source_) g_source_remove(trace_source_);
}

void CaretBlink::clear_timers() {
  if (idle_source_) g_source_remove(idle_source_);
  if (probe_source_) g_source_remove(probe_source_);
  idle_source_ = probe_source_ = 0;
}

void CaretBlink::read_desktop() {
  if (desktop_read_) return;
  desktop_read_ = true;
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gboolean blink = FALSE;
  g_object_get(settings, "gtk-cursor-blink", &blink, "gtk-cursor-blink-time", &blink_time_ms_,
               "gtk-cursor-blink-timeout", &blink_timeout_s_, nullptr);
  if (!blink) {
    // A desktop that does not blink: WebKit's own no-blink mode would loop whenever a caret
    // shows, a blink that never comes keeps it steady at no cost.
    set_blink(true, kFrozenBlinkTimeMs);
    phase_ = Phase::Frozen;
    return;
  }
  // A desktop that blinks for ever is left as it is.
  managed_ = blink_timeout_s_ > 0 && blink_timeout_s_ < G_MAXINT / 2 && blink_time_ms_ > 0;
}

void CaretBlink::set_blink(bool blink, int time_ms) {
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_set(settings, "gtk-cursor-blink", blink, "gtk-cursor-blink-time", time_ms, nullptr);
}

void CaretBlink::note_input() {
  read_desktop();
  if (!managed_) return;
  clear_timers();
  if (phase_ != Phase::Blinking) {
    set_blink(true, blink_time_ms_);
    phase_ = Phase::Blinking;
  }
  idle_source_ = g_timeout_add_seconds(
      static_cast<guint>(blink_timeout_s_),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<CaretBlink*>(data);
        self->idle_source_ = 0;
        self->probe(0);
        return G_SOURCE_REMOVE;
      },
      this);
}

// Blinking off: a showing caret makes WebKit's display refresh run on, a hidden one (or none)
// leaves it resting. Sampled after the caret's pending blink and the repaint's tail are over.
void CaretBlink::probe(int attempt) {
  phase_ = Phase::Probing;
  probe_attempt_ = attempt;
  probe_ticking_windows_ = 0;
  set_blink(false, blink_time_ms_);
  sample_window(static_cast<guint>(blink_time_ms_ / 2 + kProbeSettleMs));
}

// One look at the display refresh: from `delay_ms` from now, over kProbeWindowMs.
void CaretBlink::sample_window(guint delay_ms) {
  probe_source_ = g_timeout_add(
      delay_ms,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<CaretBlink*>(data);
        self->probe_wakeups_ = display_refresh_wakeups();
        self->probe_at_us_ = g_get_monotonic_time();
        self->probe_source_ = g_timeout_add(
            kProbeWindowMs,
            [](gpointer data) -> gboolean {
              auto* self = static_cast<CaretBlink*>(data);
              self->probe_source_ = 0;
              self->check_probe();
              return G_SOURCE_REMOVE;
            },
            self);
        return G_SOURCE_REMOVE;
      },
      this);
}

void CaretBlink::check_probe() {
  const double seconds = static_cast<double>(g_get_monotonic_time() - probe_at_us_) / G_USEC_PER_SEC;
  const long wakeups = display_refresh_wakeups();
  const double rate = seconds > 0 && wakeups >= probe_wakeups_ ? (wakeups - probe_wakeups_) / seconds : 0;
  const bool showing = rate >= kTickingPerSecond;
  // A page's own repaint (a poll's answer) also wakes the refresh for a third of a second: only
  // a refresh still running half a second later is the caret's loop.
  if (showing && ++probe_ticking_windows_ < 2) {
    sample_window(kProbeSettleMs);
    return;
  }
  const bool trace = g_getenv("TIVLI_TRACE_IDLE") != nullptr;
  // (A page that animates for ever also keeps it running: its caret is frozen in whichever
  // phase it is, and the page's animation costs what it costs.)
  if (showing) {
    if (trace)
      g_printerr("tivli: caret probe %d: display refresh %.1f/s, caret showing: frozen\n", probe_attempt_, rate);
    set_blink(true, kFrozenBlinkTimeMs);
    phase_ = Phase::Frozen;
    return;
  }
  // Blinking again, the focused views repaint once: the caret shows at that repaint (a blink
  // period has passed) and its next blink is pending, so the next probe finds it showing.
  set_blink(true, blink_time_ms_);
  if (probe_attempt_ + 1 < kProbeAttempts && nudge_()) {
    if (trace)
      g_printerr("tivli: caret probe %d: display refresh %.1f/s, caret hidden: shown again\n", probe_attempt_, rate);
    probe_source_ = g_timeout_add(
        200,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<CaretBlink*>(data);
          self->probe_source_ = 0;
          self->probe(self->probe_attempt_ + 1);
          return G_SOURCE_REMOVE;
        },
        this);
    return;
  }
  // No focused view, or no caret in it: nothing blinks, a frozen caret costs nothing.
  if (trace) g_printerr("tivli: caret probe %d: display refresh %.1f/s, no caret: frozen\n", probe_attempt_, rate);
  set_blink(true, kFrozenBlinkTimeMs);
  phase_ = Phase::Frozen;
}

void CaretBlink::trace_display() {
  if (trace_source_ || !g_getenv("TIVLI_TRACE_IDLE")) return;
  trace_wakeups_ = display_refresh_wakeups();
  trace_us_ = g_get_monotonic_time();
  trace_source_ = g_timeout_add_seconds(
      4,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<CaretBlink*>(data);
        const gint64 now = g_get_monotonic_time();
        const long wakeups = display_refresh_wakeups();
        const double seconds = static_cast<double>(now - self->trace_us_) / G_USEC_PER_SEC;
        g_printerr("tivli: display refresh %.1f/s\n",
                   seconds > 0 && wakeups >= self->trace_wakeups_ ? (wakeups - self->trace_wakeups_) / seconds : 0);
        self->trace_wakeups_ = wakeups;
        self->trace_us_ = now;
        return G_SOURCE_CONTINUE;
      },
      this);
}

}  // namespace tivli::gtkshell

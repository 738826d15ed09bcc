#include "shell/gtk/caret.h"

#include <gtk/gtk.h>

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
  if (settle_source_) g_source_remove(settle_source_);
}

// After a load, WebKit's display refresh sometimes keeps ticking at 60 Hz with nothing to draw
// (the page process wakes for every tick): a few percent of a core for as long as the page shows.
// Unmapping and mapping the views again makes WebKit restart it, and it then stops when idle.
// Measured over a second, three seconds after the last load or input; never while the user acts.
void CaretBlink::settle_display_later() {
  if (settle_source_) g_source_remove(settle_source_);
  settle_source_ = g_timeout_add_seconds(3, [](gpointer data) -> gboolean {
    auto* self = static_cast<CaretBlink*>(data);
    self->settle_wakeups_ = display_refresh_wakeups();
    self->settle_source_ = g_timeout_add(1000, [](gpointer data) -> gboolean {
      auto* self = static_cast<CaretBlink*>(data);
      self->settle_source_ = 0;
      const long ticks = display_refresh_wakeups() - self->settle_wakeups_;
      if (ticks < 30 || g_get_monotonic_time() - self->last_input_us_ < 3 * G_USEC_PER_SEC) return G_SOURCE_REMOVE;
      self->restart_display_();
      return G_SOURCE_REMOVE;
    }, self);
    return G_SOURCE_REMOVE;
  }, this);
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
        // The caret's last repaint can leave the display refresh running.
        self->settle_display_later();
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace tivli::gtkshell

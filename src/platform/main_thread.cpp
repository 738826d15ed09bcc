/*
 * Moves closures to the main thread as one-shot GLib sources. mark_main_thread must come first,
 * since until then on_main_thread is false everywhere.
 */
#include "platform/main_thread.h"

#include <glib.h>

#include <atomic>

namespace tivli::platform {

namespace {
std::thread::id g_main_id;
std::atomic<bool> g_stopped{false};

gboolean run_once(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  // Removing the source makes GLib call destroy_fn, the one place that frees the closure.
  return G_SOURCE_REMOVE;
}

void destroy_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void mark_main_thread() { g_main_id = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == g_main_id; }
void mark_main_loop_stopped() { g_stopped = true; }
bool main_loop_stopped() { return g_stopped; }

void queue_main(std::function<void()> fn) {
  if (g_stopped) return;
  // Default priority, because the usual idle priority would wait behind other events.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), destroy_fn);
}

void post_main(std::function<void()> fn) {
  if (on_main_thread()) {
    // Runs at once, ahead of anything already queued.
    fn();
    return;
  }
  queue_main(std::move(fn));
}

}  // namespace tivli::platform

// Screen capture through the desktop portal, with the main window as the dialog's parent.
#include "linux_desktop/portal_screenshot.h"
#include "platform/main_thread.h"
#include "platform/quitting.h"
#include "shell/gtk/gtk_shell.h"

#include <chrono>
#include <future>
#include <memory>

#include "log/log.h"

// X11 last: its macros (None, Status) would clash with the names above.
#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#undef None
#undef Status

namespace tivli::gtkshell {

using platform::call_main, platform::post_main;

namespace {

// The window the desktop's dialog should sit above: the focused one of ours (the palette, when
// the capture starts there), else the main window; only one that is shown.
GtkWindow* dialog_parent(GtkShell& shell) {
  for (Window* w : {shell.active_window(), shell.find("main")})
    if (w && !w->destroyed && gtk_widget_get_visible(GTK_WIDGET(w->window)) &&
        gtk_widget_get_realized(GTK_WIDGET(w->window)))
      return w->window;
  return nullptr;
}

// A parent handle for the portal: "x11:<xid>", or on Wayland "wayland:<handle>" exported
// through xdg-foreign (asynchronous, so the answer is waited for here, off the main thread).
// Empty when there is none; the portal copes without one. `exported` receives the window to
// unexport afterwards.
std::string parent_window(GtkShell& shell, GtkWindow** exported) {
  struct Export {
    std::promise<std::string> handle;
    bool answered = false;
  };
  auto pending = std::make_shared<Export>();
  auto future = pending->handle.get_future();
  const bool asked = call_main<bool>([&shell, pending, exported]() -> bool {
                       GtkWindow* parent = dialog_parent(shell);
                       GdkWindow* gw = parent ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr;
                       if (!gw) return false;
                       if (GDK_IS_X11_WINDOW(gw)) {
                         char buf[32];
                         g_snprintf(buf, sizeof buf, "x11:%lx", static_cast<unsigned long>(gdk_x11_window_get_xid(gw)));
                         pending->handle.set_value(buf);
                         pending->answered = true;
                         return true;
                       }
#ifdef GDK_WINDOWING_WAYLAND
                       if (GDK_IS_WAYLAND_WINDOW(gw)) {
                         auto* held = new std::shared_ptr<Export>(pending);
                         const bool started = gdk_wayland_window_export_handle(
                             gw,
                             [](GdkWindow*, const char* handle, gpointer data) {
                               auto& e = **static_cast<std::shared_ptr<Export>*>(data);
                               if (e.answered) return;
                               e.answered = true;
                               e.handle.set_value(handle ? std::string("wayland:") + handle : std::string());
                             },
                             held, [](gpointer data) { delete static_cast<std::shared_ptr<Export>*>(data); });
                         if (started) *exported = parent;
                         return started;
                       }
#endif
                       return false;
                     }).value_or(false);
  if (!asked) return {};
  if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return {};
  return future.get();
}

void unexport(GtkWindow* window) {
#ifdef GDK_WINDOWING_WAYLAND
  if (!window) return;
  post_main([window] {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    if (gw && GDK_IS_WAYLAND_WINDOW(gw)) gdk_wayland_window_unexport_handle(gw);
  });
#else
  (void)window;
#endif
}

}  // namespace

Result<Picture> GtkShell::desktop_capture() {
  linux_desktop::PortalCaptureOptions options;
  GtkWindow* exported = nullptr;
  options.parent_window = parent_window(*this, &exported);
  log_line(app(), "ekran görüntüsü portalı: üst pencere " +
                      (options.parent_window.empty() ? std::string("yok") : options.parent_window));
  // The portal writes the picture where the desktop keeps the user's screenshots: it stays.
  options.delete_file = false;
  // A quit does not wait for the user to finish choosing.
  options.stop_fd = platform::quitting_fd();
  auto picture = linux_desktop::portal_screenshot(options);
  unexport(exported);
  return picture;
}

}  // namespace tivli::gtkshell

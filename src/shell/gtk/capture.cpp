// Screen capture through the desktop portal, with the main window as the dialog's parent.
#include "platform/main_thread.h"
#include "platform/quitting.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/linux/portal_screenshot.h"

// X11 last: its macros (None, Status) would clash with the names above.
#include <gdk/gdkx.h>
#undef None
#undef Status

namespace tivli::gtkshell {

using platform::call_main;

namespace {

// "x11:<xid>" of a shown main window, so the desktop's dialog sits above it; empty otherwise
// (on Wayland a parent needs an exported handle, and the portal copes without one).
std::string parent_window(GtkShell& shell) {
  return call_main<std::string>([&shell]() -> std::string {
           Window* main = shell.find("main");
           if (!main || main->destroyed || !gtk_widget_get_visible(GTK_WIDGET(main->window))) return {};
           GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(main->window));
           if (!gw || !GDK_IS_X11_WINDOW(gw)) return {};
           char buf[32];
           g_snprintf(buf, sizeof buf, "x11:%lx", static_cast<unsigned long>(gdk_x11_window_get_xid(gw)));
           return buf;
         })
      .value_or(std::string());
}

}  // namespace

shell::DesktopCapture GtkShell::desktop_capture() {
  linux_desktop::PortalCaptureOptions options;
  options.parent_window = parent_window(*this);
  // The portal writes the picture where the desktop keeps the user's screenshots: it stays.
  options.delete_file = false;
  // A quit does not wait for the user to finish choosing.
  options.stop_fd = platform::quitting_fd();
  auto c = linux_desktop::portal_screenshot(options);
  using From = linux_desktop::PortalCapture::Status;
  using To = shell::DesktopCapture::Status;
  shell::DesktopCapture out;
  switch (c.status) {
    case From::Picture: out.status = To::Picture; break;
    case From::Cancelled: out.status = To::Cancelled; break;
    case From::Failed: out.status = To::Failed; break;
    case From::Unavailable: out.status = To::Unavailable; break;
  }
  out.bytes = std::move(c.bytes);
  out.mime = std::move(c.mime);
  out.error = std::move(c.error);
  return out;
}

}  // namespace tivli::gtkshell

// KDE Plasma on Wayland takes "not in the taskbar, not in the window switcher" from its own
// protocol; GTK sets those hints for X11 only.
#pragma once

#include <gtk/gtk.h>

namespace tivli::gtkshell {

// Keeps `window` out of Plasma's taskbar and window switcher. GTK makes a new Wayland surface
// each time a window shows: call on every map. Nothing on other compositors or on X11. Main
// thread.
void plasma_skip_taskbar(GtkWindow* window);

}  // namespace tivli::gtkshell

#include "shell/gtk/plasma_surface.h"

#ifdef TIVLI_PLASMA_SHELL
#include <gdk/gdkwayland.h>

#include "plasma-shell-client-protocol.h"
#endif

namespace tivli::gtkshell {

#ifdef TIVLI_PLASMA_SHELL
namespace {

struct Shell {
  org_kde_plasma_shell* shell = nullptr;
  uint32_t version = 0;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* iface, uint32_t version) {
  auto* s = static_cast<Shell*>(data);
  if (s->shell || g_strcmp0(iface, org_kde_plasma_shell_interface.name) != 0 || version < 2) return;
  s->version = version < 5 ? version : 5;
  s->shell =
      static_cast<org_kde_plasma_shell*>(wl_registry_bind(registry, name, &org_kde_plasma_shell_interface, s->version));
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

// The compositor's plasma shell, looked up once per display on a queue of its own, so GDK's
// events are not dispatched from here. Null where the compositor has none.
const Shell& plasma_shell(GdkDisplay* display) {
  static GdkDisplay* looked_up = nullptr;
  static Shell shell;
  if (looked_up == display) return shell;
  looked_up = display;
  shell = {};
  wl_display* wl = gdk_wayland_display_get_wl_display(display);
  wl_event_queue* queue = wl_display_create_queue(wl);
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(wl));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  wl_registry* registry = wl_display_get_registry(wrapper);
  wl_proxy_wrapper_destroy(wrapper);
  wl_registry_add_listener(registry, &kRegistryListener, &shell);
  wl_display_roundtrip_queue(wl, queue);
  wl_registry_destroy(registry);
  // The shell's own events (none that matter here) stay on the queue it was bound on.
  return shell;
}

}  // namespace
#endif

void plasma_skip_taskbar(GtkWindow* window) {
#ifdef TIVLI_PLASMA_SHELL
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gw || !GDK_IS_WAYLAND_WINDOW(gw)) return;
  const Shell& shell = plasma_shell(gdk_window_get_display(gw));
  wl_surface* surface = gdk_wayland_window_get_wl_surface(gw);
  if (!shell.shell || !surface) return;
  struct Held {
    wl_surface* surface;
    org_kde_plasma_surface* plasma;
  };
  constexpr const char* kKey = "tivli-plasma-surface";
  if (auto* held = static_cast<Held*>(g_object_get_data(G_OBJECT(window), kKey)); held && held->surface == surface)
    return;
  // The last showing's, gone before another is asked for.
  g_object_set_data(G_OBJECT(window), kKey, nullptr);
  auto* held = new Held{surface, org_kde_plasma_shell_get_surface(shell.shell, surface)};
  org_kde_plasma_surface_set_skip_taskbar(held->plasma, 1);
  if (shell.version >= 5) org_kde_plasma_surface_set_skip_switcher(held->plasma, 1);
  g_object_set_data_full(G_OBJECT(window), kKey, held, [](gpointer p) {
    auto* h = static_cast<Held*>(p);
    org_kde_plasma_surface_destroy(h->plasma);
    delete h;
  });
#else
  (void)window;
#endif
}

}  // namespace tivli::gtkshell

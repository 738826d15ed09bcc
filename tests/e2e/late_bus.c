// Preloaded into the application by a test: the indicator library's own session-bus connection
// arrives a second late, the first time it asks for it, as it does now and then on a loaded
// machine. Every other caller of g_bus_get is served as usual.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gio/gio.h>
#include <string.h>

typedef void (*bus_get_fn)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);

typedef struct {
  GAsyncReadyCallback callback;
  gpointer user_data;
  GObject* source;
  GAsyncResult* result;
} Late;

static gboolean deliver(gpointer p) {
  Late* late = p;
  late->callback(late->source, late->result, late->user_data);
  g_clear_object(&late->source);
  g_object_unref(late->result);
  g_free(late);
  return G_SOURCE_REMOVE;
}

static void arrived(GObject* source, GAsyncResult* result, gpointer p) {
  Late* late = p;
  late->source = source ? g_object_ref(source) : NULL;
  late->result = g_object_ref(result);
  GSource* timer = g_timeout_source_new(1000);
  g_source_set_callback(timer, deliver, late, NULL);
  g_source_attach(timer, g_main_context_get_thread_default());
  g_source_unref(timer);
}

void g_bus_get(GBusType bus_type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  static bus_get_fn real;
  static gboolean delayed_once;
  if (!real) real = (bus_get_fn)dlsym(RTLD_NEXT, "g_bus_get");
  Dl_info caller;
  const gboolean from_indicator = dladdr(__builtin_return_address(0), &caller) && caller.dli_fname &&
                                  strstr(caller.dli_fname, "appindicator") != NULL;
  if (from_indicator && !delayed_once && callback) {
    delayed_once = TRUE;
    Late* late = g_new0(Late, 1);
    late->callback = callback;
    late->user_data = user_data;
    real(bus_type, cancellable, arrived, late);
    return;
  }
  real(bus_type, cancellable, callback, user_data);
}

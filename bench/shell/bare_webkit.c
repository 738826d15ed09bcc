/* The floor for the shell benchmarks: a bare GTK window with one WebKitGTK web view and WebKit's
 * defaults. Prints "load-finished <uri> <monotonic µs>" for every finished load and, for pages
 * that post to the "bench" handler, the native round-trip figures.
 *   bare_webkit URL [--serve SCHEME DIR] [--cpu] [--bridge]
 * --cpu: CPU rendering (hardware acceleration policy "never"), as the app runs without a GPU.
 * --bridge: once the page has loaded, it talks to native code as the app's pages do: one script
 *   message with a reply from an isolated world, and one native call into that world with its
 *   answer. What the engine needs for that (the UI process's own JavaScript context among it) is
 *   then part of the floor. */
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* serve_dir;
static gint64* stamps;
static int nstamps, want = -1;

static gboolean bridge;
static const char kWorld[] = "bench-relay";

static void on_called(GObject* view, GAsyncResult* result, gpointer data) {
  (void)data;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, NULL);
  printf("bridge-called %s\n", v && jsc_value_is_string(v) ? "ok" : "failed");
  fflush(stdout);
  if (v) g_object_unref(v);
}

static void on_load(WebKitWebView* view, WebKitLoadEvent ev, gpointer data) {
  (void)data;
  if (ev == WEBKIT_LOAD_FINISHED) {
    printf("load-finished %s %" G_GINT64_FORMAT "\n", webkit_web_view_get_uri(view), g_get_monotonic_time());
    fflush(stdout);
    if (bridge) {
      static const char body[] =
          "return window.webkit.messageHandlers.bench.postMessage('hello').then(() => 'answered');";
      webkit_web_view_call_async_javascript_function(view, body, -1, NULL, kWorld, NULL, NULL, on_called, NULL);
    }
  }
}

static int cmp(const void* a, const void* b) {
  gint64 x = *(const gint64*)a, y = *(const gint64*)b;
  return x < y ? -1 : x > y;
}

/* Each message of a sequential loop arrives one round trip after the previous one. */
void bench_report(gint64* t, int n) {
  gint64* d = g_new(gint64, n - 1);
  for (int i = 1; i < n; i++) d[i - 1] = t[i] - t[i - 1];
  qsort(d, n - 1, sizeof *d, cmp);
  printf("round-trip n=%d median-us=%" G_GINT64_FORMAT " p99-us=%" G_GINT64_FORMAT "\n", n - 1, d[(n - 1) / 2],
         d[(n - 1) * 99 / 100]);
  fflush(stdout);
  g_free(d);
}

static gboolean on_message(WebKitUserContentManager* m, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  (void)m;
  (void)data;
  if (want < 0 && jsc_value_is_number(value)) {
    want = jsc_value_to_int32(value) + 1;
    stamps = g_new(gint64, want);
  }
  if (nstamps < want) stamps[nstamps++] = g_get_monotonic_time();
  if (nstamps == want) {
    bench_report(stamps, nstamps);
    nstamps++;
  }
  JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), "{\"id\":1,\"ok\":true,\"value\":\"0.3.0\"}");
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  return TRUE;
}

static void on_scheme(WebKitURISchemeRequest* req, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(req);
  gchar* file = g_build_filename(serve_dir, path && path[1] ? path + 1 : "index.html", NULL);
  gchar* body = NULL;
  gsize len = 0;
  if (!g_file_get_contents(file, &body, &len, NULL)) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(req, e);
    g_error_free(e);
  } else {
    const char* type = g_str_has_suffix(file, ".js")    ? "text/javascript"
                       : g_str_has_suffix(file, ".css") ? "text/css"
                                                        : "text/html";
    GInputStream* s = g_memory_input_stream_new_from_data(body, (gssize)len, g_free);
    webkit_uri_scheme_request_finish(req, s, (gint64)len, type);
    g_object_unref(s);
  }
  g_free(file);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bare_webkit URL [--serve SCHEME DIR] [--cpu] [--bridge]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_get_default();
  if (argc >= 5 && strcmp(argv[2], "--serve") == 0) {
    serve_dir = argv[4];
    webkit_web_context_register_uri_scheme(ctx, argv[3], on_scheme, NULL, NULL);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sm, argv[3]);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, argv[3]);
  }
  for (int i = 2; i < argc; i++)
    if (strcmp(argv[i], "--bridge") == 0) bridge = TRUE;
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bench", NULL);
  if (bridge) webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bench", kWorld);
  g_signal_connect(ucm, "script-message-with-reply-received::bench", G_CALLBACK(on_message), NULL);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1200, 820);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, NULL));
  for (int i = 2; i < argc; i++)
    if (strcmp(argv[i], "--cpu") == 0)
      webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}

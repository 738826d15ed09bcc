/*
 * Takes one interactive screenshot through the portal and returns the picture's bytes, making an
 * asynchronous request look like a blocking call. portal_screenshot runs a private main context
 * until `outcome` is filled, which the portal's answer, the portal leaving the bus or the stop
 * descriptor can do; the first one wins. A successful answer carries just an address, kept in
 * `uri`. read_picture loads that file after the bus work has been wound up.
 */
#include "linux_desktop/portal_screenshot.h"

#include <glib-unix.h>

#include <optional>
#include <utility>

#include "linux_desktop/portal_request.h"

namespace tivli::linux_desktop {
namespace {

constexpr const char* kScreenshotIface = "org.freedesktop.portal.Screenshot";

// Tells the format by the leading bytes, not by the file name; rfind at position 0 is a prefix
// test.
std::string sniff_mime(const std::string& bytes) {
  if (bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0) return "image/png";
  if (bytes.rfind("\xff\xd8\xff", 0) == 0) return "image/jpeg";
  return "application/octet-stream";
}

Result<Picture> read_picture(const std::string& uri, bool delete_file) {
  if (uri.rfind("file://", 0) != 0) return fail(ErrorKind::Failed, "portal resmi okunamayan bir adreste verdi: " + uri);
  // GFile decodes percent escapes in the address, so %20 becomes a space in the path.
  GFile* file = g_file_new_for_uri(uri.c_str());
  gchar* data = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const bool loaded = g_file_load_contents(file, nullptr, &data, &size, nullptr, &error);
  // Deleted after a successful load, so a failed read leaves the file in place. A failed delete is
  // ignored, as the bytes are already in memory.
  if (loaded && delete_file) g_file_delete(file, nullptr, nullptr);
  g_object_unref(file);
  if (!loaded) {
    std::string text = std::string("portalın verdiği resim okunamadı: ") + (error ? error->message : "");
    g_clear_error(&error);
    return fail(ErrorKind::Failed, std::move(text));
  }
  Picture picture;
  picture.bytes.assign(data, size);
  g_free(data);
  // Nothing written is nothing taken.
  if (picture.bytes.empty()) return fail(ErrorKind::Cancelled, "iptal");
  picture.mime = sniff_mime(picture.bytes);
  return picture;
}

}  // namespace

Result<Picture> portal_screenshot(const PortalCaptureOptions& options) {
  GMainContext* ctx = g_main_context_new();
  // Pushed before the connection is used: GDBus delivers replies and signals to the context that
  // is the thread's default when they are requested.
  g_main_context_push_thread_default(ctx);
  GDBusConnection* conn = options.conn ? G_DBUS_CONNECTION(g_object_ref(options.conn))
                                       : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Empty means still waiting. The callbacks below hold this and `uri` by address, so the watch
  // and the stop source must be gone before the function returns.
  std::optional<Result<Picture>> outcome;
  std::optional<std::string> uri;

  if (!conn) {
    outcome = fail(ErrorKind::Unavailable, "oturum veri yoluna bağlanılamadı");
  } else if (auto version = portal_interface_version(conn, kScreenshotIface); !version) {
    outcome = fail(ErrorKind::Unavailable, "ekran görüntüsü portalı yok: " + version.error());
  }

  guint watch = 0;
  if (!outcome) {
    // A portal that goes away mid-capture never answers: stop waiting then.
    watch = g_bus_watch_name_on_connection(
        conn, kPortalBusName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto* out = static_cast<std::optional<Result<Picture>>*>(data);
          if (!*out) *out = fail(ErrorKind::Failed, "ekran görüntüsü portalı kapandı");
        },
        &outcome, nullptr);
    call_portal_request(
        conn, kScreenshotIface, "Screenshot",
        [&options](const std::string& token) {
          GVariantBuilder opts;
          g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
          g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
          g_variant_builder_add(&opts, "{sv}", "modal", g_variant_new_boolean(TRUE));
          g_variant_builder_add(&opts, "{sv}", "interactive", g_variant_new_boolean(TRUE));
          return g_variant_new("(s@a{sv})", options.parent_window.c_str(), g_variant_builder_end(&opts));
        },
        [&outcome, &uri](Result<PortalResponse> r) {
          // An answer that comes after the portal vanished or a stop was asked for changes
          // nothing.
          if (outcome) return;
          if (!r) {
            outcome = fail(ErrorKind::Failed, "ekran görüntüsü portalı: " + r.error());
          } else if (r->code == 1) {
            outcome = fail(ErrorKind::Cancelled, "iptal");
          } else if (r->code != 0) {
            outcome =
                fail(ErrorKind::Failed, "ekran görüntüsü alınamadı (portal yanıtı " + std::to_string(r->code) + ")");
          } else {
            // A `uri` of another type than string is looked up as null and so counts as missing.
            GVariant* v = r->results ? g_variant_lookup_value(r->results, "uri", G_VARIANT_TYPE_STRING) : nullptr;
            if (v) {
              uri = g_variant_get_string(v, nullptr);
              g_variant_unref(v);
              outcome = Picture{};  // filled from the file below
            } else {
              outcome = fail(ErrorKind::Failed, "portal resmin adresini vermedi");
            }
          }
        });
    GSource* stop = nullptr;
    if (options.stop_fd >= 0) {
      stop = g_unix_fd_source_new(options.stop_fd, G_IO_IN);
      g_source_set_callback(stop, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer data) -> gboolean {
                              auto* out = static_cast<std::optional<Result<Picture>>*>(data);
                              if (!*out) *out = fail(ErrorKind::Failed, "uygulama kapanıyor");
                              // The descriptor is not read, so it stays readable for others that
                              // wait on it.
                              return G_SOURCE_REMOVE;
                            }),
                            &outcome, nullptr);
      g_source_attach(stop, ctx);
    }
    while (!outcome) g_main_context_iteration(ctx, TRUE);
    // Destroying a source that has already removed itself is harmless; the unref drops the
    // reference from its creation.
    if (stop) {
      g_source_destroy(stop);
      g_source_unref(stop);
    }
    g_bus_unwatch_name(watch);
  }

  // Let GDBus release what it queued on this context (finished calls, dropped subscriptions).
  while (g_main_context_iteration(ctx, FALSE)) {
  }
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
  if (conn) g_object_unref(conn);

  // `uri` is set just with the empty placeholder picture, so a failure or cancel returns `outcome`
  // instead.
  if (uri) return read_picture(*uri, options.delete_file);
  return std::move(*outcome);
}

}  // namespace tivli::linux_desktop

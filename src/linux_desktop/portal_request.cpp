/*
 * Sends a portal method call and turns its two-stage answer into one callback. call_portal_request
 * subscribes to the request path it expects, then makes the call; on_called handles the call's
 * reply and on_response the later signal. Both share one Pending, and whichever ends the request
 * first goes through Pending::finish, after which further answers are ignored. The two blocking
 * helpers at the end, for the interface version and the application id, use none of this and
 * return their result directly.
 */
#include "linux_desktop/portal_request.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace tivli::linux_desktop {
namespace {

// Kept alive by the references boxed as user data of the call and of each subscription; it goes,
// with its hold on the connection, when the last of them is dropped.
struct Pending {
  GDBusConnection* conn = nullptr;
  std::vector<guint> subscriptions;
  std::string predicted;
  std::function<void(Result<PortalResponse>)> done;
  bool finished = false;

  ~Pending() { g_clear_object(&conn); }

  void unsubscribe() {
    for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(conn, id);
    subscriptions.clear();
  }
  // Marks the request finished and takes `done` out before running it, so an answer that arrives
  // meanwhile returns at the first line, and whatever `done` captured is released on return.
  void finish(Result<PortalResponse> r) {
    if (finished) return;
    finished = true;
    unsubscribe();
    auto cb = std::move(done);
    if (cb) cb(std::move(r));
  }
};

using PendingRef = std::shared_ptr<Pending>;

std::string error_text(GError* error) {
  if (!error) return "bilinmeyen hata";
  // Stripping cuts GDBus's prefix in place: "GDBus.Error:org.example.Failed: no access" becomes
  // "no access".
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message ? error->message : "bilinmeyen hata";
}

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                 gpointer data) {
  // A copy, since finish unsubscribes and the boxed reference behind `data` may then be freed.
  PendingRef pending = *static_cast<PendingRef*>(data);
  // Signal parameters are not type-checked by the subscription, and g_variant_get needs a matching
  // shape.
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) {
    pending->finish(fail("portal beklenmeyen bir yanıt gönderdi"));
    return;
  }
  guint32 code = 2;
  GVariant* results = nullptr;
  // `@` hands over a new reference to the dictionary, which PortalResponse then owns and releases.
  g_variant_get(params, "(u@a{sv})", &code, &results);
  pending->finish(PortalResponse(code, results));
}

void subscribe(const PendingRef& pending, const std::string& path) {
  const guint id = g_dbus_connection_signal_subscribe(pending->conn, kPortalBusName, "org.freedesktop.portal.Request",
                                                      "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                      on_response, new PendingRef(pending),
                                                      [](gpointer p) { delete static_cast<PendingRef*>(p); });
  pending->subscriptions.push_back(id);
}

void on_called(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<PendingRef> holder(static_cast<PendingRef*>(data));
  const PendingRef& pending = *holder;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
  // With no handle there is nothing further to wait for, so the error ends the request.
  if (!reply) {
    pending->finish(fail(error_text(error)));
    g_clear_error(&error);
    return;
  }
  // Points into `reply`, which therefore has to live until the second subscription is made.
  const gchar* handle = nullptr;
  g_variant_get(reply, "(&o)", &handle);
  // Portals older than the handle_token convention answer on a path of their own choosing.
  if (!pending->finished && handle && pending->predicted != handle) subscribe(pending, handle);
  g_variant_unref(reply);
}

}  // namespace

PortalResponse& PortalResponse::operator=(PortalResponse&& o) noexcept {
  if (this != &o) {
    if (results) g_variant_unref(results);
    code = o.code;
    results = o.results;
    o.results = nullptr;
  }
  return *this;
}

PortalResponse::~PortalResponse() {
  if (results) g_variant_unref(results);
}

std::string new_handle_token() {
  static std::atomic<unsigned> counter{0};
  return "tivli_" + std::to_string(static_cast<long>(getpid())) + "_" + std::to_string(++counter);
}

std::string escaped_sender(std::string_view unique_name) {
  std::string out;
  for (char c : unique_name) {
    if (c == ':') continue;
    out += c == '.' ? '_' : c;
  }
  return out;
}

std::string portal_object_path(std::string_view kind, std::string_view unique_name, std::string_view token) {
  std::string path = kPortalObjectPath;
  path += '/';
  path += kind;
  path += '/';
  path += escaped_sender(unique_name);
  path += '/';
  path += token;
  return path;
}

void call_portal_request(GDBusConnection* conn, const char* iface, const char* method,
                         const std::function<GVariant*(const std::string& token)>& make_params,
                         std::function<void(Result<PortalResponse>)> done) {
  auto pending = std::make_shared<Pending>();
  pending->done = std::move(done);
  // Without a unique name no request path can be predicted. In that case `done` runs before this
  // function returns, so callers must be ready for it.
  const gchar* unique = conn ? g_dbus_connection_get_unique_name(conn) : nullptr;
  if (!unique) {
    pending->finish(fail("oturum veri yoluna bağlı değil"));
    return;
  }
  pending->conn = G_DBUS_CONNECTION(g_object_ref(conn));
  const std::string token = new_handle_token();
  pending->predicted = portal_object_path("request", unique, token);
  subscribe(pending, pending->predicted);
  GVariant* params = g_variant_ref_sink(make_params(token));
  // The (o) reply type makes GDBus turn a reply of another shape into an error, so on_called can
  // read the handle unchecked. The default timeout of -1 covers this reply alone, not the time the
  // user takes to answer.
  g_dbus_connection_call(conn, kPortalBusName, kPortalObjectPath, iface, method, params, G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_called, new PendingRef(pending));
  g_variant_unref(params);
}

Result<uint32_t> portal_interface_version(GDBusConnection* conn, const char* iface, int timeout_ms) {
  if (!conn) return fail("oturum veri yolu yok");
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(conn, kPortalBusName, kPortalObjectPath, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", iface, "version"), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
  if (!reply) {
    std::string text = error_text(error);
    g_clear_error(&error);
    return fail(std::move(text));
  }
  GVariant* value = nullptr;
  // Takes its own reference to the inner value, so the reply can go first.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  const bool is_u = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32);
  const uint32_t version = is_u ? g_variant_get_uint32(value) : 0;
  g_variant_unref(value);
  if (!is_u) return fail("portalın sürüm bilgisi okunamadı");
  return version;
}

Result<void> register_host_app_id(GDBusConnection* conn, const std::string& app_id, int timeout_ms) {
  if (!conn) return fail("oturum veri yolu yok");
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      conn, kPortalBusName, kPortalObjectPath, "org.freedesktop.host.portal.Registry", "Register",
      g_variant_new("(s@a{sv})", app_id.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
  if (!reply) {
    std::string text = error_text(error);
    g_clear_error(&error);
    return fail(std::move(text));
  }
  g_variant_unref(reply);
  return ok();
}

}  // namespace tivli::linux_desktop

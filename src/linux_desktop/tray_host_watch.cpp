/*
 * Tracks over D-Bus whether a tray host is registered and reports each change of the answer once.
 * The name watch gives the first answer: an owner leads to an asynchronous property read, no owner
 * means false. Later signals either carry the new value or trigger another read, and all results
 * end in set(), which drops repeats. A sequence number discards replies that newer news has
 * overtaken. A separate blocking function asks the same question once, without any of this state.
 */
#include "linux_desktop/tray_host_watch.h"

#include <string>
#include <utility>
#include <vector>

namespace tivli::linux_desktop {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherIface = "org.kde.StatusNotifierWatcher";
constexpr const char* kHostProperty = "IsStatusNotifierHostRegistered";

}  // namespace

// Every pending callback owns a shared_ptr to this, so it can outlive the TrayHostWatch; `alive`
// then tells late callbacks to do nothing.
struct TrayHostWatch::Impl : std::enable_shared_from_this<TrayHostWatch::Impl> {
  GDBusConnection* conn = nullptr;
  std::function<void(bool)> on_change;
  // Empty until the first answer, so a first "false" is reported as well.
  std::optional<bool> state;
  uint64_t query_seq = 0;
  guint watch = 0;
  std::vector<guint> subscriptions;
  bool alive = true;

  ~Impl() { g_clear_object(&conn); }

  void set(bool present) {
    if (!alive || (state && *state == present)) return;
    // Stored before the handler runs, so present() called from inside it already gives the new
    // value.
    state = present;
    if (on_change) on_change(present);
  }

  // Reads the property again; only the latest question's answer counts.
  void query() {
    const uint64_t seq = ++query_seq;
    struct Ask {
      std::shared_ptr<Impl> impl;
      uint64_t seq;
    };
    // NO_AUTO_START keeps the question from launching a watcher. An error, such as no owner or a
    // timeout, leaves no reply and counts as "not present".
    g_dbus_connection_call(
        conn, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherIface, kHostProperty), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
        nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
          bool present = false;
          if (reply) {
            GVariant* v = nullptr;
            g_variant_get(reply, "(v)", &v);
            present = g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
            g_variant_unref(v);
            g_variant_unref(reply);
          }
          // If question 1 is in flight when a signal raises query_seq to 2, answer 1 is dropped
          // here and cannot overwrite the newer state.
          if (ask->seq == ask->impl->query_seq) ask->impl->set(present);
        },
        new Ask{shared_from_this(), seq});
  }

  void on_properties_changed(GVariant* params) {
    // g_variant_get needs a matching type, so a signal of another shape is ignored first.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    const gchar* iface = nullptr;
    GVariant* changed = nullptr;
    const gchar** invalidated = nullptr;
    // `iface` and the strings in `invalidated` point into `params`; only `changed` (a reference)
    // and the array itself are ours to release.
    g_variant_get(params, "(&s@a{sv}^a&s)", &iface, &changed, &invalidated);
    if (g_strcmp0(iface, kWatcherIface) == 0) {
      GVariant* v = g_variant_lookup_value(changed, kHostProperty, G_VARIANT_TYPE_BOOLEAN);
      if (v) {
        ++query_seq;  // this answer is newer than any question in flight
        set(g_variant_get_boolean(v));
        g_variant_unref(v);
      } else if (invalidated && g_strv_contains(invalidated, kHostProperty)) {
        query();
      }
    }
    g_variant_unref(changed);
    g_free(invalidated);
  }
};

TrayHostWatch::TrayHostWatch(std::function<void(bool present)> on_change, GDBusConnection* conn)
    : impl_(std::make_shared<Impl>()) {
  using ImplRef = std::shared_ptr<Impl>;
  impl_->on_change = std::move(on_change);
  // Both branches yield a reference of our own, which ~Impl gives back.
  impl_->conn = conn ? G_DBUS_CONNECTION(g_object_ref(conn)) : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!impl_->conn) {
    // No session bus: no watcher, no tray. Reported from the main loop like any answer.
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer p) {
          (*static_cast<ImplRef*>(p))->set(false);
          return G_SOURCE_REMOVE;
        },
        new ImplRef(impl_), [](gpointer p) { delete static_cast<ImplRef*>(p); });
    g_source_attach(idle, g_main_context_get_thread_default());
    g_source_unref(idle);
    return;
  }
  // Each subscription gets its own heap-allocated ImplRef, which GLib deletes through the destroy
  // function once the subscription is gone.
  auto subscribe = [this](const char* iface, const char* member, const char* arg0) {
    const guint id = g_dbus_connection_signal_subscribe(
        impl_->conn, kWatcherName, iface, member, kWatcherPath, arg0, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant* params,
           gpointer data) {
          const ImplRef& impl = *static_cast<ImplRef*>(data);
          if (!impl->alive) return;
          if (g_strcmp0(member, "PropertiesChanged") == 0)
            impl->on_properties_changed(params);
          else
            impl->query();
        },
        new ImplRef(impl_), [](gpointer p) { delete static_cast<ImplRef*>(p); });
    impl_->subscriptions.push_back(id);
  };
  // The last argument filters on the signal's first argument, so changes of other interfaces at
  // this path are not delivered.
  subscribe("org.freedesktop.DBus.Properties", "PropertiesChanged", kWatcherIface);
  subscribe(kWatcherIface, "StatusNotifierHostRegistered", nullptr);
  subscribe(kWatcherIface, "StatusNotifierHostUnregistered", nullptr);
  // GLib calls one of the two handlers soon after this even if nothing changes, so the constructor
  // needs no query of its own.
  impl_->watch = g_bus_watch_name_on_connection(
      impl_->conn, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        const ImplRef& impl = *static_cast<ImplRef*>(data);
        if (impl->alive) impl->query();
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        const ImplRef& impl = *static_cast<ImplRef*>(data);
        ++impl->query_seq;  // an answer from the watcher that left no longer counts
        impl->set(false);
      },
      new ImplRef(impl_), [](gpointer p) { delete static_cast<ImplRef*>(p); });
}

TrayHostWatch::~TrayHostWatch() {
  // Cleared first: a reply or idle callback still to come finds the Impl through its own
  // reference, but set() no longer calls the handler.
  impl_->alive = false;
  if (impl_->watch) g_bus_unwatch_name(impl_->watch);
  for (guint id : impl_->subscriptions) g_dbus_connection_signal_unsubscribe(impl_->conn, id);
}

std::optional<bool> TrayHostWatch::present() const { return impl_->state; }

bool tray_host_registered(GDBusConnection* conn, int timeout_ms) {
  GDBusConnection* c =
      conn ? G_DBUS_CONNECTION(g_object_ref(conn)) : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!c) return false;
  GVariant* reply =
      g_dbus_connection_call_sync(c, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", kWatcherIface, kHostProperty), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, nullptr);
  // The reply does not depend on the connection, so our reference can go before the early return
  // below.
  g_object_unref(c);
  if (!reply) return false;
  GVariant* v = nullptr;
  g_variant_get(reply, "(v)", &v);
  // A property of any type but boolean counts as no host, as in the asynchronous query.
  const bool present = g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
  g_variant_unref(v);
  g_variant_unref(reply);
  return present;
}

}  // namespace tivli::linux_desktop

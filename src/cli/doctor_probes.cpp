/*
 * Collects the facts behind the desktop report and prints it. probe_desktop reads the environment
 * first, then hands one DesktopFacts to the bus, link, autostart and update probes in turn, each
 * filling fields of its own. The capture tool search needs the display variable read before it.
 * The bus probe opens one connection and asks its own questions through call(), which bounds the
 * wait and starts no service. A probe that fails leaves its defaults or an error text in the
 * facts, so the remaining probes still run.
 */
#include "cli/doctor_probes.h"

#include <gio/gio.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "config/manifest.h"
#include "linux_desktop/portal_shortcuts.h"
#include "update/install.h"
#include "update/marker.h"

namespace tivli::cli {

namespace fs = std::filesystem;

namespace {

// In milliseconds and for each call, not the whole report: several hung services add their waits
// up.
constexpr int kTimeoutMs = 1500;
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// An unset variable and one set to nothing both come back as the empty string.
std::string env(const char* name) {
  const char* v = g_getenv(name);
  return v ? v : "";
}

// The session bus without GIO's fallback of launching one over X11.
Result<GDBusConnection*> session_bus() {
  // The environment's address wins; only without one is the conventional socket in the user's
  // runtime directory tried, and only if it exists. The connection returned is the caller's to
  // unref.
  std::string address = env("DBUS_SESSION_BUS_ADDRESS");
  if (address.empty()) {
    const fs::path socket = fs::path(g_get_user_runtime_dir()) / "bus";
    std::error_code ec;
    if (fs::exists(socket, ec)) address = "unix:path=" + socket.string();
  }
  if (address.empty()) return fail(ErrorKind::Unavailable, "DBUS_SESSION_BUS_ADDRESS boş");
  GError* err = nullptr;
  // Opened by address, this is a private connection, not the one GIO shares in the process. The
  // message bus flag makes GIO send the initial Hello, without which a bus accepts no other calls.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!c) {
    std::string error = err ? err->message : "bağlanılamadı";
    g_clear_error(&err);
    return fail(ErrorKind::Unavailable, std::move(error));
  }
  return c;
}

// A call that never starts the service it names: its reply (the caller's to unref), or why not.
Result<GVariant*> call(GDBusConnection* c, const char* dest, const char* path, const char* iface, const char* method,
                       GVariant* args, const char* reply_type) {
  GError* err = nullptr;
  // GIO checks the reply against reply_type and turns a mismatch into an error, so callers can
  // unpack a successful reply with a fixed format. Null accepts whatever comes back. Floating args
  // are consumed by the call.
  GVariant* r =
      g_dbus_connection_call_sync(c, dest, path, iface, method, args, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, &err);
  if (r) return r;
  std::string why = err ? err->message : "yanıt yok";
  g_clear_error(&err);
  return fail(std::move(why));
}

// A call that fails counts as no owner, so a false here can also mean that the bus did not answer
// in time.
bool has_owner(GDBusConnection* c, const char* name) {
  auto r = call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                g_variant_new("(s)", name), "(b)");
  if (!r) return false;
  gboolean owned = FALSE;
  g_variant_get(*r, "(b)", &owned);
  g_variant_unref(*r);
  return owned;
}

bool activatable(GDBusConnection* c, const char* name) {
  auto r = call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames",
                nullptr, "(as)");
  if (!r) return false;
  bool found = false;
  GVariantIter* it = nullptr;
  const char* n = nullptr;
  g_variant_get(*r, "(as)", &it);
  // "&s" lends pointers into the reply instead of copying, so the reply is released only after the
  // loop.
  while (g_variant_iter_loop(it, "&s", &n))
    if (g_strcmp0(n, name) == 0) found = true;
  g_variant_iter_free(it);
  g_variant_unref(*r);
  return found;
}

// The value inside the reply's "(v)", as a reference of its own that outlives the reply and is the
// caller's to unref. Null when the call failed.
GVariant* property(GDBusConnection* c, const char* dest, const char* path, const char* iface, const char* name) {
  auto r = call(c, dest, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name), "(v)");
  if (!r) return nullptr;
  GVariant* v = nullptr;
  g_variant_get(*r, "(v)", &v);
  g_variant_unref(*r);
  return v;
}

std::optional<uint32_t> portal_version(GDBusConnection* c, const char* iface) {
  GVariant* v = property(c, kPortalName, kPortalPath, iface, "version");
  if (!v) return std::nullopt;
  std::optional<uint32_t> out;
  // "(v)" promises nothing about the type inside, and reading another type as uint32 is a GLib
  // error, hence the check.
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(v);
  g_variant_unref(v);
  return out;
}

// Ties the trial to its clean-up: the portal session is given this token, and
// forget_probe_shortcut looks for a component path ending in it.
constexpr const char* kProbeToken = "tivli_doctor";

// KDE's shortcut service keeps a component for every session name, listed in System Settings:
// the trial's goes again once its session is closed (the service drops only unused shortcuts).
void forget_probe_shortcut(GDBusConnection* c) {
  // A round that finds the component asks for its removal, waits 100 ms and lists again; only a
  // listing without it ends the work early. Ten rounds cap the sleeping at one second.
  for (int attempt = 0; attempt < 10; ++attempt) {
    auto r = call(c, "org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "allComponents", nullptr, "(ao)");
    if (!r) return;  // not KDE
    std::string probe;
    GVariantIter* it = nullptr;
    const char* path = nullptr;
    g_variant_get(*r, "(ao)", &it);
    // The path is borrowed from the reply, so a match is copied into `probe` before the reply
    // goes.
    while (g_variant_iter_loop(it, "&o", &path))
      if (g_str_has_suffix(path, kProbeToken)) probe = path;
    g_variant_iter_free(it);
    g_variant_unref(*r);
    if (probe.empty()) return;
    if (auto done = call(c, "org.kde.kglobalaccel", probe.c_str(), "org.kde.kglobalaccel.Component", "cleanUp", nullptr,
                         nullptr))
      g_variant_unref(*done);
    g_usleep(100 * 1000);
  }
}

// Binds a keyless shortcut in a session of the report's own (another name than the
// application's, whose shortcuts stay as they are) and closes it again.
Result<void> try_portal_binding(GDBusConnection* c) {
  // GDBus delivers signals and asynchronous replies to the context that is the thread's default
  // when they are requested. Pushing a private one before the portal object exists lets the loop
  // below run this trial's events and no others.
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  // Two levels: no outer value means no answer yet, while the inner Result is the answer, good or
  // bad.
  std::optional<Result<void>> outcome;
  bool timed_out = false;
  // Bounds the whole trial at five seconds. It also wakes the blocking iteration below, which
  // would otherwise wait forever on a silent desktop.
  GSource* timer = g_timeout_source_new(5000);
  g_source_set_callback(
      timer,
      [](gpointer p) {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out, nullptr);
  g_source_attach(timer, ctx);
  {
    // The inner scope destroys the portal object while its context is still pushed, and before
    // `outcome`, which its callback writes to, goes away.
    linux_desktop::PortalGlobalShortcuts portal([](const linux_desktop::PortalShortcut&) {}, c, kProbeToken);
    portal.probe([&outcome](Result<void> r) { outcome = std::move(r); });
    while (!outcome && !timed_out) g_main_context_iteration(ctx, TRUE);
    // Closing does not depend on the outcome: a session left by a failed or timed-out trial is
    // closed too.
    const std::string session = portal.session_handle();
    if (!session.empty())
      if (auto r = call(c, kPortalName, session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr, nullptr))
        g_variant_unref(*r);
  }
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
  // Must follow the Close above, since a shortcut still in use would not be dropped.
  forget_probe_shortcut(c);
  if (!outcome) return fail("masaüstü 5 saniyede yanıt vermedi");
  return *outcome;
}

void probe_bus(DesktopFacts& f) {
  auto bus = session_bus();
  if (!bus) {
    f.bus_error = bus.error();
    return;
  }
  GDBusConnection* c = *bus;
  f.portal_running = has_owner(c, kPortalName);
  if (f.portal_running) {
    f.portal_global_shortcuts = portal_version(c, "org.freedesktop.portal.GlobalShortcuts");
    // A successful trial leaves portal_bind_failure without a value, just as no trial does;
    // portal_global_shortcuts tells the two apart.
    if (f.portal_global_shortcuts)
      if (auto bound = try_portal_binding(c); !bound) f.portal_bind_failure = bound.error();
    f.portal_screenshot = portal_version(c, "org.freedesktop.portal.Screenshot");
  } else {
    // Only asked when nobody owns the name, so portal_activatable stays false for a running
    // portal.
    f.portal_activatable = activatable(c, kPortalName);
  }

  f.tray_watcher = has_owner(c, "org.kde.StatusNotifierWatcher");
  if (f.tray_watcher) {
    // tray_host keeps no value when the property is missing or not a boolean, which differs from a
    // watcher answering false.
    if (GVariant* v = property(c, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                               "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered")) {
      if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) f.tray_host = g_variant_get_boolean(v);
      g_variant_unref(v);
    }
  }

  if (auto r = call(c, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                    "org.freedesktop.Notifications", "GetServerInformation", nullptr, "(ssss)")) {
    // The server replies in the order name, vendor, version, spec, while the text puts the version
    // second: "N", "V", "1.0", "1.2" gives "N 1.0 (V, belirtim 1.2)". The pointers lie inside the
    // reply, so the text is built before the unref.
    const char *name = nullptr, *vendor = nullptr, *version = nullptr, *spec = nullptr;
    g_variant_get(*r, "(&s&s&s&s)", &name, &vendor, &version, &spec);
    f.notification_server = std::string(name) + " " + version + " (" + vendor + ", belirtim " + spec + ")";
    g_variant_unref(*r);
  } else {
    f.notification_error = r.error();
  }
  g_object_unref(c);
}

std::string find_capture_tool(bool x_display) {
  std::vector<std::string> on_path;
  for (const auto& name : capture_tool_names()) {
    bool found = true;
    std::string::size_type start = 0;
    // "grim+slurp": both are needed.
    while (start <= name.size()) {
      // For "grim+slurp" the first pass finds the plus at 4, checks "grim" and moves to 5; the
      // second finds none, checks "slurp" and stops. One missing part keeps `found` false for the
      // whole name.
      const auto end = name.find('+', start);
      const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
      gchar* p = g_find_program_in_path(part.c_str());
      found = found && p != nullptr;
      g_free(p);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (found) on_path.push_back(name);
  }
  return usable_capture_tool(on_path, x_display);
}

void probe_link_handler(DesktopFacts& f) {
  // Set even when no handler is registered, so the report has it in either case.
  f.own_desktop_id = std::string(config::kIdentifier) + ".desktop";
  if (GAppInfo* info = g_app_info_get_default_for_uri_scheme(config::kDeepLinkScheme)) {
    // An application without a desktop id yields null here, and link_handler then stays empty as
    // if there were none.
    if (const char* id = g_app_info_get_id(info)) f.link_handler = id;
    g_object_unref(info);
  }
}

void probe_autostart(DesktopFacts& f) {
  const fs::path dir = fs::path(g_get_user_config_dir()) / "autostart";
  // The first of the two file names that exists decides; the other is then not looked at.
  for (const char* name : {config::kIdentifier, config::kPackage}) {
    const fs::path p = dir / (std::string(name) + ".desktop");
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) continue;
    f.autostart_entry = p.string();
    GKeyFile* kf = g_key_file_new();
    // A file that does not parse is still reported as the entry, with autostart_hidden left false.
    if (g_key_file_load_from_file(kf, p.c_str(), G_KEY_FILE_NONE, nullptr)) {
      // A missing key also reads as false, so the has_key test is needed: without it an entry
      // lacking the GNOME key would count as switched off.
      f.autostart_hidden = g_key_file_get_boolean(kf, "Desktop Entry", "Hidden", nullptr) ||
                           (g_key_file_has_key(kf, "Desktop Entry", "X-GNOME-Autostart-enabled", nullptr) &&
                            !g_key_file_get_boolean(kf, "Desktop Entry", "X-GNOME-Autostart-enabled", nullptr));
    }
    g_key_file_free(kf);
    return;
  }
}

void probe_update(DesktopFacts& f) {
  auto layout = update::layout_of_running_executable();
  if (!layout) {
    // f.update already starts as NotUpdatable, so this path and Refused only add the reason.
    f.update_text = layout.error();
    return;
  }
  f.update_dir = layout->install_dir.string();
  const auto inst = update::inspect_installation(layout->install_dir, config::kIdentifier);
  switch (inst.kind) {
    case update::Installation::SelfUpdating: f.update = DesktopFacts::Update::SelfUpdating; break;
    case update::Installation::PackageManaged: f.update = DesktopFacts::Update::PackageManaged; break;
    case update::Installation::Refused: f.update_text = inst.text; break;
  }
}

}  // namespace

DesktopFacts probe_desktop() {
  DesktopFacts f;
  f.session_type = env("XDG_SESSION_TYPE");
  f.wayland_display = env("WAYLAND_DISPLAY");
  f.display = env("DISPLAY");
  f.current_desktop = env("XDG_CURRENT_DESKTOP");
  probe_bus(f);
  f.capture_tool = find_capture_tool(!f.display.empty());
  probe_link_handler(f);
  probe_autostart(f);
  probe_update(f);
  const fs::path config = fs::path(g_get_user_config_dir()) / config::kIdentifier;
  const fs::path state = fs::path(g_get_user_state_dir()) / config::kIdentifier;
  f.settings_file = (config / "settings.json").string();
  f.log_file = (state / "tivli.log").string();
  f.data_dir = state.string();
  f.cache_dir = (fs::path(g_get_user_cache_dir()) / config::kIdentifier).string();
  return f;
}

int run_doctor() {
  // Lines go through "%s" because they carry outside text, where a percent sign must not act as a
  // format.
  for (const auto& line : doctor_report(probe_desktop())) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace tivli::cli

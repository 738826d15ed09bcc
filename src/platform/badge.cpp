/*
 * Turns a badge label into a count and broadcasts it on the session bus for the launcher icon.
 * badge_count does the parsing without touching the bus, and send_badge wraps its answer in the
 * signal. A hidden badge is sent too, since that is what clears a count shown earlier.
 */
#include "platform/badge.h"

#include <gio/gio.h>

#include "config/manifest.h"

namespace tivli::platform {

BadgeCount badge_count(const std::optional<std::string>& label) {
  BadgeCount out;
  if (!label || label->empty()) return out;
  char* end = nullptr;
  const long long n = g_ascii_strtoll(label->c_str(), &end, 10);
  // The whole label must be consumed: "12" gives 12 and shows, "5+" stops at the plus and keeps
  // the hidden default, "0" parses but stays hidden.
  if (end && *end == '\0') {
    out.count = n;
    out.visible = n > 0;
  }
  return out;
}

void send_badge(const std::optional<std::string>& label) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  const BadgeCount badge = badge_count(label);
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(badge.count));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(badge.visible));
  const std::string app_uri = std::string("application://") + config::kIdentifier + ".desktop";
  // Emitting takes over the floating variant, and g_variant_new has already consumed the builder,
  // so only the bus reference is left to release.
  g_dbus_connection_emit_signal(bus, nullptr, "/dev/tivli/desktop/launcher", "com.canonical.Unity.LauncherEntry",
                                "Update", g_variant_new("(sa{sv})", app_uri.c_str(), &props), nullptr);
  g_object_unref(bus);
}

}  // namespace tivli::platform

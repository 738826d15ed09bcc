/*
 * Shows one desktop notification per call, starting libnotify on first use. The body is repaired
 * and escaped first, and a failure comes back as a result with the reason in it.
 */
#include "platform/notify.h"

#include <libnotify/notify.h>

#include <mutex>

#include "config/manifest.h"

namespace tivli::platform {

std::string notification_body(const std::string& text) {
  // Repair comes before escaping, which expects valid UTF-8. Both calls return new strings, freed
  // once `out` holds its copy.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  gchar* escaped = g_markup_escape_text(valid, -1);
  std::string out(escaped);
  g_free(escaped);
  g_free(valid);
  return out;
}

Result<void> send_notification(const std::string& title, const std::string& body) {
  static std::mutex mutex;
  // Held for the whole call, so two threads can neither initialise libnotify twice nor show at the
  // same time.
  std::lock_guard lock(mutex);
  if (!notify_is_initted() && !notify_init(config::kProductName)) return fail("bildirim servisi başlatılamadı");
  const std::string shown_body = notification_body(body);
  NotifyNotification* n =
      notify_notification_new(title.c_str(), shown_body.empty() ? nullptr : shown_body.c_str(), config::kIdentifier);
  notify_notification_set_app_name(n, config::kProductName);
  notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(config::kIdentifier));
  GError* err = nullptr;
  bool shown = notify_notification_show(n, &err);
  Result<void> out = ok();
  // `err` is read here, before it is cleared below, and may be null even after a failure.
  if (!shown) out = fail(std::string("bildirim gösterilemedi: ") + (err ? err->message : "bilinmeyen hata"));
  g_clear_error(&err);
  g_object_unref(n);
  return out;
}

}  // namespace tivli::platform

/*
 * Sends one desktop notification per call, starting libnotify when it is not yet running, and
 * turns a failure into error text; an empty result means it was shown.
 */
#include "shell/gtk/notify.h"

#include <libnotify/notify.h>

#include <mutex>

#include "config/manifest.h"

namespace tivli::gtkshell {

std::optional<std::string> send_notification(const std::string& title, const std::string& body) {
  static std::mutex mutex;
  // Held for the whole call, so two threads cannot both start libnotify and notifications go out
  // singly.
  std::lock_guard lock(mutex);
  if (!notify_is_initted() && !notify_init(config::kProductName)) return "bildirim servisi başlatılamadı";
  NotifyNotification* n =
      notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), config::kPackage);
  notify_notification_set_app_name(n, config::kProductName);
  notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(config::kPackage));
  GError* err = nullptr;
  bool shown = notify_notification_show(n, &err);
  std::optional<std::string> out;
  if (!shown) out = std::string("bildirim gösterilemedi: ") + (err ? err->message : "bilinmeyen hata");
  g_clear_error(&err);
  g_object_unref(n);
  return out;
}

}  // namespace tivli::gtkshell

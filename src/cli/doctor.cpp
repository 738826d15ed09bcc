/*
 * Turns facts gathered beforehand about the desktop into the lines of a report. doctor_report sets
 * the order and leaves most subjects to a helper that reads the shared DesktopFacts and returns
 * one finished line; nothing here queries the desktop or changes the facts. Where something is
 * unavailable, the helpers test the causes from the most basic upwards, so the line names the one
 * that rules out the rest.
 */
#include "cli/doctor.h"

#include "config/manifest.h"

namespace tivli::cli {

namespace {

// Keeps an unset value visible in the report, as in "DISPLAY=-".
std::string or_dash(const std::string& s) { return s.empty() ? "-" : s; }

bool wayland_session(const DesktopFacts& f) {
  // A session type that is set decides alone; the display variables count only without one. With
  // type "tty" and WAYLAND_DISPLAY set, this is false.
  if (!f.session_type.empty()) return f.session_type == "wayland";
  return !f.wayland_display.empty();
}

bool x11_session(const DesktopFacts& f) {
  if (!f.session_type.empty()) return f.session_type == "x11";
  // With no session type, Wayland takes precedence: when both display variables are set, the
  // session counts as Wayland.
  return f.wayland_display.empty() && !f.display.empty();
}

std::string session_line(const DesktopFacts& f) {
  std::string kind = f.session_type.empty() ? "bilinmiyor" : f.session_type;
  return "oturum: " + kind + " (WAYLAND_DISPLAY=" + or_dash(f.wayland_display) + ", DISPLAY=" + or_dash(f.display) +
         ", masaüstü=" + or_dash(f.current_desktop) + ")";
}

// Why the portal cannot answer, or empty when it can be asked.
std::string portal_absence(const DesktopFacts& f) {
  // The bus comes first, since the portal is reached over it and its other facts mean little
  // without one.
  if (!f.bus_error.empty()) return "oturum veri yolu yok (" + f.bus_error + ")";
  // Empty means the portal is there to be asked. The callers then put their own reason in its
  // place, that the portal does not offer the interface.
  if (f.portal_running) return "";
  if (f.portal_activatable) return "masaüstü portalı çalışmıyor (istenince başlar; bu rapor başlatmaz)";
  return "masaüstü portalı yok";
}

std::string shortcuts_line(const DesktopFacts& f) {
  std::string v;
  if (wayland_session(f)) {
    // No recorded failure and an empty one both count as being able to bind.
    const bool binds = !f.portal_bind_failure || f.portal_bind_failure->empty();
    if (f.portal_global_shortcuts && binds) {
      v = "portal GlobalShortcuts (sürüm " + std::to_string(*f.portal_global_shortcuts) + ")";
    } else {
      // Offered but binding nothing is no better than not offered.
      std::string why = portal_absence(f);
      // Getting here with the interface present means that binds was false, so portal_bind_failure
      // holds a text and can be read.
      if (f.portal_global_shortcuts)
        why = "portal GlobalShortcuts sunuyor ama kısayol bağlayamıyor (" + *f.portal_bind_failure + ")";
      v = "yok: Wayland oturumu, " + (why.empty() ? "portal GlobalShortcuts sunmuyor" : why) +
          "; X11 tuş yakalama yalnızca bir X11 penceresi odaktayken çalışır. Eylemleri masaüstünün "
          "klavye kısayollarına bağlayın: " +
          config::kPackage + " --quick-ask | --screenshot | --toggle";
    }
  } else if (x11_session(f) || !f.display.empty()) {
    // Also reached when the session type is neither Wayland nor X11 but DISPLAY is set. With type
    // "x11" and no DISPLAY the line shows a dash.
    v = "X11 tuş yakalama (DISPLAY=" + or_dash(f.display) + ")";
  } else {
    v = "yok: ekran yok (DISPLAY ve WAYLAND_DISPLAY boş)";
  }
  return "genel kısayollar: " + v;
}

std::string tools_looked_for() {
  std::string s;
  // The separator goes before each name except the first. The names come from capture_tool_names,
  // so the report lists the same tools as that function.
  for (const auto& t : capture_tool_names()) s += (s.empty() ? "" : ", ") + t;
  return s;
}

std::string screenshot_line(const DesktopFacts& f) {
  std::string v;
  // Tests whether a version is present, not its value, so a version of 0 would still count as
  // offered. The portal is named first even when a tool exists; the tool is then shown as the
  // fallback.
  if (f.portal_screenshot) {
    v = "portal Screenshot (sürüm " + std::to_string(*f.portal_screenshot) +
        "); yedek araç: " + (f.capture_tool.empty() ? "yok" : f.capture_tool);
  } else if (!f.capture_tool.empty()) {
    const std::string why = portal_absence(f);
    v = "araç " + f.capture_tool + " (" + (why.empty() ? "portal Screenshot sunmuyor" : why) + ")";
  } else {
    // Needs both reasons, since this branch means that neither the portal nor a tool can take the
    // picture.
    const std::string why = portal_absence(f);
    v = "yok: " + (why.empty() ? "portal Screenshot sunmuyor" : why) + ", arama yolunda araç yok (" +
        tools_looked_for() + ")";
  }
  return "ekran görüntüsü: " + v;
}

std::string tray_line(const DesktopFacts& f) {
  std::string v;
  if (!f.bus_error.empty()) {
    v = "yok: oturum veri yolu yok";
  } else if (!f.tray_watcher) {
    v = "yok: StatusNotifierWatcher yok; pencere kapatılınca küçültülür";
  } else if (!f.tray_host.value_or(false)) {
    // A watcher alone is not enough: an item is shown by a registered host. An unknown host state
    // is treated as none.
    v = "yok: StatusNotifierWatcher var, kayıtlı sunucu yok; pencere kapatılınca küçültülür";
  } else {
    v = "var (StatusNotifierItem sunucusu kayıtlı)";
  }
  return "tepsi: " + v;
}

std::string notifications_line(const DesktopFacts& f) {
  if (!f.notification_server.empty()) return "bildirim sunucusu: " + f.notification_server;
  if (!f.bus_error.empty()) return "bildirim sunucusu: yok: oturum veri yolu yok";
  return "bildirim sunucusu: yok: " + (f.notification_error.empty() ? "yanıt yok" : f.notification_error);
}

std::string links_line(const DesktopFacts& f) {
  const std::string label = std::string(config::kDeepLinkScheme) + ": bağlantıları: ";
  // Tested before the comparison below, so that an empty handler is never taken for this
  // application, even if its own id were empty too.
  if (f.link_handler.empty())
    return label + "bu uygulamaya gelmez (x-scheme-handler/" + config::kDeepLinkScheme +
           " için uygulama kayıtlı değil)";
  if (f.link_handler == f.own_desktop_id) return label + "bu uygulamaya gelir (" + f.link_handler + ")";
  return label + "başka uygulamaya gider (" + f.link_handler + ", beklenen " + f.own_desktop_id + ")";
}

std::string autostart_line(const DesktopFacts& f) {
  if (f.autostart_entry.empty()) return "oturum açılışında başlat: kapalı";
  // An entry can exist and still be switched off, so the file is named together with the reason.
  if (f.autostart_hidden) return "oturum açılışında başlat: kapalı (" + f.autostart_entry + " gizli)";
  return "oturum açılışında başlat: açık (" + f.autostart_entry + ")";
}

std::string update_line(const DesktopFacts& f) {
  switch (f.update) {
    case DesktopFacts::Update::SelfUpdating:
      return "güncelleme: uygulamanın kendisi (imzalı güncellemeler, " + f.update_dir + ")";
    case DesktopFacts::Update::PackageManaged: return "güncelleme: paket yöneticisi (" + f.update_dir + ")";
    case DesktopFacts::Update::NotUpdatable: break;
  }
  // NotUpdatable leaves the switch and ends here, with a dash when no reason was given.
  return "güncelleme: güncellenemez: " + or_dash(f.update_text);
}

}  // namespace

const std::vector<std::string>& capture_tool_names() {
  static const std::vector<std::string> names = {"screencapture", "gnome-screenshot", "spectacle", "maim",
                                                 "scrot",         "grim+slurp",       "import"};
  return names;
}

// Returns the first usable entry, so the order of found is the order of preference. Without an X
// display, {"maim", "grim+slurp"} gives "grim+slurp"; with one it gives "maim".
std::string usable_capture_tool(const std::vector<std::string>& found, bool x_display) {
  for (const auto& tool : found) {
    const bool x_only = tool == "maim" || tool == "scrot" || tool == "import";
    if (!x_only || x_display) return tool;
  }
  // An empty name stands for no usable tool, which is how screenshot_line reads an empty
  // capture_tool.
  return "";
}

std::vector<std::string> doctor_report(const DesktopFacts& f) {
  return {
      std::string(config::kProductName) + " " + config::kVersion,
      session_line(f),
      shortcuts_line(f),
      screenshot_line(f),
      tray_line(f),
      notifications_line(f),
      links_line(f),
      autostart_line(f),
      update_line(f),
      "ayarlar: " + f.settings_file,
      "günlük: " + f.log_file,
      "veri: " + f.data_dir + " (önbellek: " + f.cache_dir + ")",
  };
}

}  // namespace tivli::cli

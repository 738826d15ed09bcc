/*
 * Builds descriptions of a desktop by hand and checks the Turkish report that doctor_report makes
 * of them, so no real session, bus or portal is needed. Two fixtures, GNOME on Wayland and an X11
 * panel desktop, supply a plausible base; a test changes a few fields and looks up the affected
 * line by its label. The choice of a capture tool is checked separately through
 * usable_capture_tool, since the report takes the chosen tool as a ready field.
 */
#include "cli/doctor.h"

#include <gtest/gtest.h>

#include "config/manifest.h"

namespace tivli::cli {
namespace {

// Works on its own copy and overwrites these five fields, so a caller sets other facts first and
// gets the same paths on every desktop. folders({}) therefore describes a desktop where nothing
// but the paths is known. own_desktop_id is also the id that link_handler is compared with.
DesktopFacts folders(DesktopFacts f) {
  f.own_desktop_id = "dev.tivli.desktop.desktop";
  f.settings_file = "/h/.config/dev.tivli.desktop/settings.json";
  f.log_file = "/h/.local/state/dev.tivli.desktop/tivli.log";
  f.data_dir = "/h/.local/state/dev.tivli.desktop";
  f.cache_dir = "/h/.cache/dev.tivli.desktop";
  return f;
}

// GNOME 47 on Wayland: a portal without GlobalShortcuts, no tray host.
DesktopFacts gnome_wayland() {
  // Fields not set here keep their defaults, and the tests rely on that: no GlobalShortcuts
  // version, no tray watcher and no capture tool. DISPLAY is set although the session is Wayland,
  // which lets the tests show that an X display alone does not make the report choose X11 key
  // grabbing.
  DesktopFacts f;
  f.session_type = "wayland";
  f.wayland_display = "wayland-0";
  f.display = ":0";
  f.current_desktop = "GNOME";
  f.portal_running = true;
  // The number is the interface version and reappears in the report as "sürüm 2".
  f.portal_screenshot = 2;
  f.notification_server = "gnome-shell 47.0 (GNOME, belirtim 1.2)";
  f.link_handler = "dev.tivli.desktop.desktop";
  f.update = DesktopFacts::Update::PackageManaged;
  f.update_dir = "/opt/tivli-desktop";
  return folders(f);
}

// An X11 desktop with a panel, a notification daemon and a capture tool, no portal.
DesktopFacts x11_panel() {
  DesktopFacts f;
  f.session_type = "x11";
  f.display = ":1";
  f.tray_watcher = true;
  f.tray_host = true;
  f.capture_tool = "maim";
  f.notification_server = "dunst 1.9.0 (knopwob, belirtim 1.2)";
  // Deliberately differs from own_desktop_id, so the link line must say that links go to another
  // application and name both ids.
  f.link_handler = "other.desktop";
  f.autostart_entry = "/h/.config/autostart/dev.tivli.desktop.desktop";
  f.update = DesktopFacts::Update::SelfUpdating;
  f.update_dir = "/h/apps/tivli";
  return folders(f);
}

// rfind with position 0 can match only at the start of a line, so a label occurring later in some
// text is not found. The colon in a label matters: "oturum: " does not pick up "oturum açılışında
// başlat: ". When no line matches, the returned text names the label, which makes the failed
// comparison readable.
std::string line(const std::vector<std::string>& report, std::string_view label) {
  for (const auto& l : report)
    if (l.rfind(label, 0) == 0) return l;
  return "(no line " + std::string(label) + ")";
}

TEST(Doctor, OneLinePerFacilityInAFixedOrder) {
  const char* labels[] = {"oturum: ",
                          "genel kısayollar: ",
                          "ekran görüntüsü: ",
                          "tepsi: ",
                          "bildirim sunucusu: ",
                          "tivli: bağlantıları: ",
                          "oturum açılışında başlat: ",
                          "güncelleme: ",
                          "ayarlar: ",
                          "günlük: ",
                          "veri: "};
  // The third case has no facility at all, which proves that a missing facility still gets its
  // line instead of being left out.
  for (const DesktopFacts& f : {gnome_wayland(), x11_panel(), folders({})}) {
    const auto report = doctor_report(f);
    // The extra line is the product name and version at index 0, so label i belongs to report[i +
    // 1]: eleven labels make twelve lines. The assertion ends the test on a wrong size, before the
    // loop could index past the end.
    ASSERT_EQ(report.size(), std::size(labels) + 1);
    EXPECT_EQ(report[0], std::string(config::kProductName) + " " + config::kVersion);
    for (size_t i = 0; i < std::size(labels); ++i) EXPECT_EQ(report[i + 1].rfind(labels[i], 0), 0u) << report[i + 1];
  }
}

TEST(Doctor, GnomeOnWaylandWithoutGlobalShortcutsSaysSoAndHowToBindTheActions) {
  const auto r = doctor_report(gnome_wayland());
  EXPECT_EQ(line(r, "oturum: "), "oturum: wayland (WAYLAND_DISPLAY=wayland-0, DISPLAY=:0, masaüstü=GNOME)");
  const std::string shortcuts = line(r, "genel kısayollar: ");
  // Only the beginning is compared, because the line goes on with the commands a user can bind by
  // hand; the next check looks for one of them.
  EXPECT_EQ(shortcuts.rfind("genel kısayollar: yok: Wayland oturumu, portal GlobalShortcuts sunmuyor", 0), 0u)
      << shortcuts;
  EXPECT_NE(shortcuts.find("tivli-desktop --quick-ask"), std::string::npos) << shortcuts;
  EXPECT_EQ(line(r, "ekran görüntüsü: "), "ekran görüntüsü: portal Screenshot (sürüm 2); yedek araç: yok");
  EXPECT_EQ(line(r, "tepsi: "), "tepsi: yok: StatusNotifierWatcher yok; pencere kapatılınca küçültülür");
  EXPECT_EQ(line(r, "tivli: "), "tivli: bağlantıları: bu uygulamaya gelir (dev.tivli.desktop.desktop)");
  EXPECT_EQ(line(r, "güncelleme: "), "güncelleme: paket yöneticisi (/opt/tivli-desktop)");
  EXPECT_EQ(line(r, "oturum açılışında başlat: "), "oturum açılışında başlat: kapalı");

  // A tray needs both a watcher and a registered host. With the watcher alone the icon would have
  // nowhere to appear, so the line still says "yok", but gives a different reason than when the
  // watcher is missing.
  DesktopFacts watcher_only = gnome_wayland();
  watcher_only.tray_watcher = true;
  watcher_only.tray_host = false;
  EXPECT_EQ(line(doctor_report(watcher_only), "tepsi: "),
            "tepsi: yok: StatusNotifierWatcher var, kayıtlı sunucu yok; pencere kapatılınca küçültülür");
}

TEST(Doctor, WaylandWithThePortalsShortcutsUsesThem) {
  DesktopFacts f = gnome_wayland();
  // This one field turns the line from "yok" into a working portal; the rest is the GNOME fixture
  // unchanged.
  f.portal_global_shortcuts = 1;
  EXPECT_EQ(line(doctor_report(f), "genel kısayollar: "), "genel kısayollar: portal GlobalShortcuts (sürüm 1)");
}

// Offering the interface is not binding: a desktop whose portal answers every binding with a
// failure (another desktop's backend, a Plasma that registers nothing) gets the same line and
// offer as one without the interface, with the reason.
TEST(Doctor, APortalThatBindsNothingIsNoPortal) {
  DesktopFacts f = gnome_wayland();
  f.portal_global_shortcuts = 1;
  f.portal_bind_failure = "";
  EXPECT_EQ(line(doctor_report(f), "genel kısayollar: "), "genel kısayollar: portal GlobalShortcuts (sürüm 1)");
  // No session opens (GNOME with another desktop's backend), or the binding itself fails.
  for (const std::string reason : {"oturum açılmadı, yanıt 2", "kısayollar bağlanamadı (yanıt 2)"}) {
    // The reason is copied into the parentheses as it stands, and the manual commands follow after
    // the semicolon. Both the text before that point and the offer of commands are checked for
    // each reason.
    f.portal_bind_failure = reason;
    const std::string shortcuts = line(doctor_report(f), "genel kısayollar: ");
    EXPECT_EQ(shortcuts.rfind("genel kısayollar: yok: Wayland oturumu, portal GlobalShortcuts sunuyor ama kısayol "
                              "bağlayamıyor (" +
                                  reason + "); ",
                              0),
              0u)
        << shortcuts;
    EXPECT_NE(shortcuts.find("tivli-desktop --quick-ask | --screenshot | --toggle"), std::string::npos) << shortcuts;
  }
}

// Capture tools that go through an X server are no fallback where there is no X display.
TEST(Doctor, CaptureToolsNeedingXOnlyWithADisplay) {
  // With maim, grim+slurp and import found but no X display, maim and import are passed over and
  // grim+slurp is the answer. import becomes usable once x_display is true, while spectacle is
  // accepted without it.
  const struct {
    std::vector<std::string> found;
    bool x_display;
    const char* usable;
  } cases[] = {
      {{"import"}, false, ""},
      {{"import"}, true, "import"},
      {{"maim", "grim+slurp", "import"}, false, "grim+slurp"},
      {{"scrot", "import"}, false, ""},
      {{"spectacle", "import"}, false, "spectacle"},
      {{}, true, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(usable_capture_tool(c.found, c.x_display), c.usable) << c.found.size() << " " << c.x_display;
}

TEST(Doctor, AnX11DesktopWithAPanel) {
  const auto r = doctor_report(x11_panel());
  EXPECT_EQ(line(r, "genel kısayollar: "), "genel kısayollar: X11 tuş yakalama (DISPLAY=:1)");
  EXPECT_EQ(line(r, "ekran görüntüsü: "), "ekran görüntüsü: araç maim (masaüstü portalı yok)");
  EXPECT_EQ(line(r, "tepsi: "), "tepsi: var (StatusNotifierItem sunucusu kayıtlı)");
  EXPECT_EQ(line(r, "bildirim sunucusu: "), "bildirim sunucusu: dunst 1.9.0 (knopwob, belirtim 1.2)");
  EXPECT_EQ(line(r, "tivli: "),
            "tivli: bağlantıları: başka uygulamaya gider (other.desktop, beklenen dev.tivli.desktop.desktop)");
  EXPECT_EQ(line(r, "oturum açılışında başlat: "),
            "oturum açılışında başlat: açık (/h/.config/autostart/dev.tivli.desktop.desktop)");
  EXPECT_EQ(line(r, "güncelleme: "), "güncelleme: uygulamanın kendisi (imzalı güncellemeler, /h/apps/tivli)");
  EXPECT_EQ(line(r, "ayarlar: "), "ayarlar: /h/.config/dev.tivli.desktop/settings.json");
  EXPECT_EQ(line(r, "günlük: "), "günlük: /h/.local/state/dev.tivli.desktop/tivli.log");
  EXPECT_EQ(line(r, "veri: "), "veri: /h/.local/state/dev.tivli.desktop (önbellek: /h/.cache/dev.tivli.desktop)");
}

// With no bus, the screenshot, tray and notification lines blame the bus, whereas the shortcut
// line blames the missing display. Each line must give the cause that applies to it, not one
// common error.
TEST(Doctor, NothingAvailableNamesTheReasonOnEachLine) {
  DesktopFacts f = folders({});
  f.bus_error = "DBUS_SESSION_BUS_ADDRESS boş";
  f.update_text = "uygulama kurulu bir klasörden çalışmıyor";
  f.autostart_entry = "/h/.config/autostart/tivli-desktop.desktop";
  // An autostart file that exists but is hidden counts as off; the line still gives its path so
  // that the user can find what disables it.
  f.autostart_hidden = true;
  const auto r = doctor_report(f);
  // Unset variables are printed as "-", and an unset session type as "bilinmiyor", so the line
  // keeps its shape.
  EXPECT_EQ(line(r, "oturum: "), "oturum: bilinmiyor (WAYLAND_DISPLAY=-, DISPLAY=-, masaüstü=-)");
  EXPECT_EQ(line(r, "genel kısayollar: "), "genel kısayollar: yok: ekran yok (DISPLAY ve WAYLAND_DISPLAY boş)");
  const std::string shot = line(r, "ekran görüntüsü: ");
  // The comparison stops after the second tool name, which leaves the rest of the tool list free
  // to change.
  EXPECT_EQ(shot.rfind("ekran görüntüsü: yok: oturum veri yolu yok (DBUS_SESSION_BUS_ADDRESS boş), arama yolunda "
                       "araç yok (screencapture, gnome-screenshot",
                       0),
            0u)
      << shot;
  EXPECT_EQ(line(r, "tepsi: "), "tepsi: yok: oturum veri yolu yok");
  EXPECT_EQ(line(r, "bildirim sunucusu: "), "bildirim sunucusu: yok: oturum veri yolu yok");
  EXPECT_EQ(line(r, "tivli: "),
            "tivli: bağlantıları: bu uygulamaya gelmez (x-scheme-handler/tivli için uygulama kayıtlı değil)");
  EXPECT_EQ(line(r, "oturum açılışında başlat: "),
            "oturum açılışında başlat: kapalı (/h/.config/autostart/tivli-desktop.desktop gizli)");
  EXPECT_EQ(line(r, "güncelleme: "), "güncelleme: güncellenemez: uygulama kurulu bir klasörden çalışmıyor");
}

TEST(Doctor, WaylandWithoutAPortalOrWithOneNotYetStarted) {
  DesktopFacts f = gnome_wayland();
  f.portal_running = false;
  // The fixture carries a Screenshot version, which a portal that is not running could not have
  // reported; it is cleared to keep the facts consistent and to make the capture tool the method
  // in use.
  f.portal_screenshot.reset();
  f.capture_tool = "gnome-screenshot";
  EXPECT_NE(line(doctor_report(f), "genel kısayollar: ").find("masaüstü portalı yok"), std::string::npos);
  // An activatable portal is worded differently from an absent one, because it starts on demand.
  // The screenshot line still names the tool, with the idle portal as the reason in parentheses.
  f.portal_activatable = true;
  const auto r = doctor_report(f);
  EXPECT_NE(line(r, "genel kısayollar: ").find("portalı çalışmıyor (istenince başlar"), std::string::npos);
  EXPECT_EQ(
      line(r, "ekran görüntüsü: ").rfind("ekran görüntüsü: araç gnome-screenshot (masaüstü portalı çalışmıyor", 0), 0u);
}

TEST(Doctor, ASilentNotificationServerIsNamedWithTheError) {
  DesktopFacts f = x11_panel();
  // The X11 fixture names dunst, so the name must go before the error can stand in its place.
  f.notification_server.clear();
  f.notification_error = "Timeout was reached";
  EXPECT_EQ(line(doctor_report(f), "bildirim sunucusu: "), "bildirim sunucusu: yok: Timeout was reached");
}

}  // namespace
}  // namespace tivli::cli

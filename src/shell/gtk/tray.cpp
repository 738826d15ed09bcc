// The tray icon: a StatusNotifierItem through the indicator library, its menu, and the tray host.
#include "shell/gtk/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include "app/app.h"
#include "config/manifest.h"
#include "linux_desktop/tray_host_watch.h"
#include "log/log.h"
#include "platform/dirs.h"
#include "platform/main_thread.h"
#include "ports/entry.h"
#include "shell/gtk/gtk_shell.h"

#include <gdk/gdkx.h>

namespace tivli::gtkshell {

using platform::call_main;
using platform::post_main;
using platform::queue_main;

namespace {
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// Long past a registration's few milliseconds, even on a loaded machine.
constexpr guint kRegistrationCheckMs = 3000;
// A watcher that never takes the item is not helped by more attempts.
constexpr int kMaxRebuilds = 3;
}  // namespace

Tray::Tray(GtkShell& shell) : shell_(shell) {}

Tray::~Tray() {
  if (check_source_) g_source_remove(check_source_);
  if (bus_) {
    if (filter_) g_dbus_connection_remove_filter(bus_, filter_);
    g_object_unref(bus_);
  }
}

GDBusMessage* Tray::filter(GDBusConnection* conn, GDBusMessage* msg, gboolean incoming, gpointer self) {
  if (!incoming || g_dbus_message_get_message_type(msg) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return msg;
  if (g_strcmp0(g_dbus_message_get_interface(msg), kItemInterface) != 0) return msg;
  // Hosts send Activate on a primary click (the library exports no such method: they would get
  // an error); SecondaryActivate is the middle click, the one click every host hands over.
  const char* member = g_dbus_message_get_member(msg);
  if (g_strcmp0(member, "Activate") != 0 && g_strcmp0(member, "SecondaryActivate") != 0 &&
      g_strcmp0(member, "XAyatanaSecondaryActivate") != 0)
    return msg;
  GDBusMessage* reply = g_dbus_message_new_method_reply(msg);
  g_dbus_connection_send_message(conn, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
  g_object_unref(msg);
  // The filter runs on the bus's worker thread; the tray-event handler wants the main thread.
  auto* tray = static_cast<Tray*>(self);
  queue_main([tray] {
    shell::TrayEvent ev;
    ev.kind = shell::TrayEventKind::Click;
    ev.button = shell::MouseButton::Left;
    ev.state = shell::ButtonState::Up;
    tray->shell_.entry().on_tray_event(ev);
  });
  return nullptr;
}

Result<void> Tray::create(const shell::TrayDesc& desc) {
  if (indicator_) return fail("tepsi simgesi zaten var");
  // The indicator host loads icons by name from a folder: write the pixels there.
  const std::string dir = (platform::dirs::cache() / "tray").string();
  g_mkdir_with_parents(dir.c_str(), 0700);
  const std::string icon_name = std::string(config::kPackage) + "-tray";
  GdkPixbuf* icon = shell_.default_icon_pixbuf(config::kIconSize);
  if (!icon) return fail("uygulama ikonu bulunamadı");
  GError* err = nullptr;
  const std::string file = dir + "/" + icon_name + ".png";
  const bool saved = gdk_pixbuf_save(icon, file.c_str(), "png", &err, nullptr);
  g_object_unref(icon);
  if (!saved) {
    std::string why = err ? err->message : "";
    g_clear_error(&err);
    return fail("tepsi ikonu yazılamadı: " + why);
  }
  GtkWidget* menu = gtk_menu_new();
  for (const auto& it : desc.menu) {
    auto mi = shell_.menus().build_item(it);
    if (!mi) {
      g_object_ref_sink(menu);
      g_object_unref(menu);
      return mi.failure();
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), *mi);
  }
  gtk_widget_show_all(menu);

  // Our own reference, so that a rebuilt indicator can take the same menu.
  menu_ = GTK_WIDGET(g_object_ref_sink(menu));
  id_ = desc.id;
  tooltip_ = desc.tooltip;
  icon_name_ = icon_name;
  icon_dir_ = dir;
  build_indicator();
  if (!indicator_) {
    g_clear_object(&menu_);
    return fail("tepsi simgesi oluşturulamadı");
  }
  if (!bus_) bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus_ && !filter_) filter_ = g_dbus_connection_add_filter(bus_, filter, this, nullptr);
  apply_text(desc.title);
  watch_host();
  // A tray seen before the indicator existed (asked for at start) is checked from now on.
  if (host_watch_->present() == true) check_registration_later();
  return ok();
}

void Tray::build_indicator() {
  indicator_ = app_indicator_new_with_path(id_.c_str(), icon_name_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                           icon_dir_.c_str());
  if (!indicator_) return;
  // Without a StatusNotifierItem host the library falls back to an X tray icon, which exists
  // only on X11: elsewhere it would draw into nothing (and warn about it at every start).
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    AppIndicatorClass* klass = APP_INDICATOR_GET_CLASS(indicator_);
    klass->fallback = [](AppIndicator*) -> GtkStatusIcon* { return nullptr; };
    klass->unfallback = [](AppIndicator*, GtkStatusIcon*) {};
  }
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

void Tray::check_registration_later() {
  if (check_source_) g_source_remove(check_source_);
  check_source_ = g_timeout_add(
      kRegistrationCheckMs,
      [](gpointer self) {
        auto* tray = static_cast<Tray*>(self);
        tray->check_source_ = 0;
        tray->check_registration();
        return G_SOURCE_REMOVE;
      },
      this);
}

void Tray::check_registration() {
  if (!indicator_ || !host_watch_ || host_watch_->present() != true) return;
  gboolean connected = FALSE;
  g_object_get(indicator_, "connected", &connected, nullptr);
  if (connected || rebuilds_ >= kMaxRebuilds) return;
  ++rebuilds_;
  log_line(shell_.app(), "tepsi: simge kaydedilemedi, yeniden oluşturuluyor");
  // The stuck indicator holds a reference on itself that is never dropped, and its item stays
  // exported on our path: dispose it by hand (it unexports the item and lets go of the menu),
  // and keep it, so that dispose never runs a second time.
  AppIndicator* stuck = indicator_;
  indicator_ = nullptr;
  g_object_run_dispose(G_OBJECT(stuck));
  build_indicator();
  apply_text(title_);
  check_registration_later();
}

// The indicator has no tooltip of its own: the tooltip text is its title (what hosts show on
// hover and to screen readers), the tray title is its label beside the icon.
void Tray::apply_text(const std::optional<std::string>& title) {
  if (!indicator_) return;
  app_indicator_set_title(indicator_, tooltip_.c_str());
  app_indicator_set_label(indicator_, title ? title->c_str() : "", title ? title->c_str() : "");
  title_ = title;
}

void Tray::set_title(const std::string& id, const std::optional<std::string>& title) {
  if (has(id)) apply_text(title);
}

void Tray::set_tooltip(const std::string& id, const std::string& tooltip) {
  if (!has(id)) return;
  tooltip_ = tooltip;
  apply_text(title_);
}

void Tray::watch_host() {
  if (host_watch_) return;
  host_watch_ = std::make_unique<linux_desktop::TrayHostWatch>([this](bool present) {
    log_line(shell_.app(), present ? "tepsi: simge gösteriliyor" : "tepsi: masaüstünde tepsi yok");
    // Whenever a tray appears, check that the indicator registered with it.
    rebuilds_ = 0;
    if (present) {
      check_registration_later();
    } else if (check_source_) {
      g_source_remove(check_source_);
      check_source_ = 0;
    }
  });
}

bool Tray::host_present() {
  watch_host();
  if (auto known = host_watch_->present()) return *known;
  // Not answered yet (start-up, before the loop ran): ask once and wait briefly.
  return linux_desktop::tray_host_registered(nullptr, 1000);
}

// --- the shell's tray ports ---

bool GtkShell::has_default_icon() {
  return config::default_icon_rgba().size() == config::kIconSize * config::kIconSize * 4;
}

GdkPixbuf* GtkShell::default_icon_pixbuf(int size) {
  if (!has_default_icon()) return nullptr;
  auto px = config::default_icon_rgba();
  auto* copy = static_cast<guchar*>(g_memdup2(px.data(), px.size()));
  GdkPixbuf* raw = gdk_pixbuf_new_from_data(
      copy, GDK_COLORSPACE_RGB, TRUE, 8, config::kIconSize, config::kIconSize, config::kIconSize * 4,
      [](guchar* p, gpointer) { g_free(p); }, nullptr);
  if (size == config::kIconSize) return raw;
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(raw, size, size, GDK_INTERP_BILINEAR);
  g_object_unref(raw);
  return scaled;
}

Result<void> GtkShell::create_tray(const shell::TrayDesc& desc) {
  return call_main<Result<void>>([this, desc] { return tray_.create(desc); }).value_or(fail("uygulama kapanıyor"));
}

bool GtkShell::has_tray(const std::string& id) {
  return call_main<bool>([this, id] { return tray_.has(id); }).value_or(false);
}

void GtkShell::set_tray_title(const std::string& id, const std::optional<std::string>& title) {
  post_main([this, id, title] { tray_.set_title(id, title); });
}

void GtkShell::set_tray_tooltip(const std::string& id, const std::string& tooltip) {
  post_main([this, id, tooltip] { tray_.set_tooltip(id, tooltip); });
}

bool GtkShell::tray_host_present() {
  return call_main<bool>([this] { return tray_.host_present(); }).value_or(false);
}

}  // namespace tivli::gtkshell

// The tray icon (a StatusNotifierItem through the indicator library), its menu, and whether the
// desktop has a tray that shows it.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "ports/shell.h"

typedef struct _AppIndicator AppIndicator;

namespace tivli::linux_desktop {
class TrayHostWatch;
}

namespace tivli::gtkshell {

class GtkShell;

// Main thread only.
class Tray {
 public:
  explicit Tray(GtkShell& shell);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  Result<void> create(const shell::TrayDesc& desc);
  bool has(const std::string& id) const { return indicator_ && id_ == id; }
  void set_title(const std::string& id, const std::optional<std::string>& title);
  void set_tooltip(const std::string& id, const std::string& tooltip);
  // A StatusNotifierItem host on the session bus; asked once, then kept up to date.
  bool host_present();

 private:
  // The indicator answers neither a host's primary activation nor, usefully, its secondary one:
  // both are answered here and become the icon's click.
  static GDBusMessage* filter(GDBusConnection* conn, GDBusMessage* msg, gboolean incoming, gpointer self);
  void apply_text(const std::optional<std::string>& title);
  void watch_host();
  // The indicator library (0.5.92) loses a race at start: when the tray watcher's name is seen
  // before its own bus connection is ready, it never registers the item, for the life of the
  // process. Whenever the tray-host watch sees a tray, the registration is checked and, if
  // missing, the indicator is made anew.
  void build_indicator();
  void check_registration_later();
  void check_registration();

  GtkShell& shell_;
  AppIndicator* indicator_ = nullptr;
  std::string id_;
  std::string tooltip_;
  std::optional<std::string> title_;
  GtkWidget* menu_ = nullptr;  // our own reference: kept across a rebuild
  std::string icon_name_;
  std::string icon_dir_;
  guint check_source_ = 0;
  int rebuilds_ = 0;
  GDBusConnection* bus_ = nullptr;
  guint filter_ = 0;
  std::unique_ptr<linux_desktop::TrayHostWatch> host_watch_;
};

}  // namespace tivli::gtkshell

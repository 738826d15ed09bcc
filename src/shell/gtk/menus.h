// The application menu bar: its items, accelerators and the standard items it carries out.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "ports/shell.h"

namespace tivli::gtkshell {

class GtkShell;

// Main thread only.
class Menus {
 public:
  explicit Menus(GtkShell& shell) : shell_(shell) {}
  Menus(const Menus&) = delete;
  Menus& operator=(const Menus&) = delete;

  // What the windows room reads: the accelerators go on every window, the bar on `main`.
  GtkAccelGroup* const& accel_group = accel_;
  GtkWidget* const& bar = bar_;

  Result<void> set_app_menu(const shell::MenuBar& bar);
  // One entry of the bar or of the tray menu; application items go to the menu-event handler.
  Result<GtkWidget*> build_item(const shell::MenuItem& item);
  void run_standard(shell::StandardItem item);

 private:
  static void on_app_item(GtkMenuItem* item, gpointer self);
  static void on_standard_item(GtkMenuItem* item, gpointer self);

  GtkShell& shell_;
  GtkAccelGroup* accel_ = nullptr;
  GtkWidget* bar_ = nullptr;
  // Windows the standard "hide" item hid, for "show all".
  std::vector<std::string> hidden_by_hide_;
};

}  // namespace tivli::gtkshell

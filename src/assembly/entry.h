// The application's end of the shell's entry: each launch and event goes to the module it
// concerns.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "ports/entry.h"

namespace tivli {

class AppEntry final : public shell::Entry {
 public:
  explicit AppEntry(App& app) : app_(app) {}

  std::vector<std::string> startup_links(const std::vector<std::string>& args) override;
  Result<void> on_start() override;
  void on_later_launch(const std::vector<std::string>& args) override;
  void on_window_event(const std::string& label, shell::WindowEvent& event) override;
  void on_menu_event(const std::string& id) override;
  void on_tray_event(const shell::TrayEvent& event) override;
  void on_shortcut(const shortcuts::Shortcut& shortcut, shell::ShortcutState state) override;
  void on_quit() override;

 private:
  App& app_;
};

}  // namespace tivli

// What the desktop shell calls in the application: its launches and the events of its windows,
// menus, tray and global shortcuts. The assembly implements it and the shell receives it; every
// call comes on the main thread.
#pragma once

#include <string>
#include <vector>

#include "ports/shell.h"
#include "util/result.h"

namespace tivli::shell {

class Entry {
 public:
  virtual ~Entry() = default;

  // Which of the first launch's arguments (the program's name left out) are links and actions
  // to carry out once started, in order: what `startup_urls` then answers.
  virtual std::vector<std::string> startup_links(const std::vector<std::string>& args) = 0;
  // The first launch, once, before any other event. A failure ends the run.
  virtual Result<void> on_start() = 0;
  // A later launch handed its arguments over: links and actions, or nothing.
  virtual void on_later_launch(const std::vector<std::string>& args) = 0;

  // Every event of every window.
  virtual void on_window_event(const std::string& label, WindowEvent& event) = 0;
  // Menu and tray menu activations by item identifier.
  virtual void on_menu_event(const std::string& id) = 0;
  // Tray icon events.
  virtual void on_tray_event(const TrayEvent& event) = 0;
  // A registered global shortcut was pressed or released.
  virtual void on_shortcut(const shortcuts::Shortcut& shortcut, ShortcutState state) = 0;

  // The loop has ended: from here on every wait that may last ends instead of being waited for.
  virtual void on_quit() = 0;
};

}  // namespace tivli::shell

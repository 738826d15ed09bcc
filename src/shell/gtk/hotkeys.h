// Global shortcuts as X11 key grabs.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "util/result.h"
#include "shell/shell.h"
#include "shortcuts/accelerator.h"

namespace tivli::gtkshell {

// Main thread only.
class Hotkeys {
 public:
  using Handler = std::function<void(const shortcuts::Shortcut&, shell::ShortcutState)>;
  explicit Hotkeys(Handler on_key) : on_key_(std::move(on_key)) {}
  Hotkeys(const Hotkeys&) = delete;
  Hotkeys& operator=(const Hotkeys&) = delete;

  // Grabs the combination on the root window; fails on a non-X11 display, a key that cannot be
  // a global shortcut, or a combination another program holds.
  Result<void> grab(const shortcuts::Shortcut& shortcut);
  void release_all();

 private:
  static void on_grabbed_key(const char* keystring, void* self);

  Handler on_key_;
  std::map<std::string, shortcuts::Shortcut> grabbed_;  // keystring -> shortcut
  bool ready_ = false;
};

}  // namespace tivli::gtkshell

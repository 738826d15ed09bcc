// Global shortcuts: the desktop portal's on Wayland sessions that offer it, X11 key grabs on X11
// sessions, and on Wayland without the portal none (saying so).
#pragma once

#include <gdk/gdk.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accelerator/accelerator.h"
#include "linux_desktop/repeat_gate.h"
#include "ports/shell.h"
#include "util/result.h"

namespace tivli::linux_desktop {
class PortalGlobalShortcuts;
}

namespace tivli::gtkshell {

// Main thread only.
class Hotkeys {
 public:
  // Runs once per use of a shortcut: a held key acts once.
  using Handler = std::function<void(const shortcuts::Shortcut&)>;
  explicit Hotkeys(Handler on_press);
  ~Hotkeys();
  Hotkeys(const Hotkeys&) = delete;
  Hotkeys& operator=(const Hotkeys&) = delete;

  // Replaces every shortcut with `list`; `done` gets one result per shortcut, at once for key
  // grabs, when the portal has answered otherwise.
  void register_all(std::vector<shell::GlobalShortcut> list, std::function<void(std::vector<Result<void>>)> done);
  void release_all();
  // Which backend this session has (decided once, at the first use).
  shell::ShortcutSupport support();

 private:
  enum class Backend { Undecided, Portal, X11, None };
  void decide();
  Result<void> grab(const shortcuts::Shortcut& shortcut);
  static void on_grabbed_key(const char* keystring, void* self);
  static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent* event, gpointer self);

  Handler on_press_;
  Backend backend_ = Backend::Undecided;
  std::string none_reason_;   // the whole story, for the log and registration errors
  std::string none_summary_;  // one short reason, for the settings page
  // X11: keystring -> shortcut, and the grabbed key's keycode (its release ends a hold).
  struct Grab {
    shortcuts::Shortcut shortcut;
    int keycode = 0;
  };
  std::map<std::string, Grab> grabbed_;
  bool keybinder_ready_ = false;
  bool filtering_ = false;
  linux_desktop::RepeatGate gate_;
  // Portal: the session's shortcuts by id.
  std::unique_ptr<linux_desktop::PortalGlobalShortcuts> portal_;
  std::map<std::string, shortcuts::Shortcut> bound_;
};

}  // namespace tivli::gtkshell

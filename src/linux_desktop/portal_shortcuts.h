// Global shortcuts through the desktop portal (org.freedesktop.portal.GlobalShortcuts), for
// Wayland sessions where key grabs do not reach the application.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace tivli::linux_desktop {

// One shortcut to bind: a stable id ("toggle", "quick", "screenshot"), the text the desktop
// shows the user, and the settings string it should preferably be triggered by.
struct PortalShortcut {
  std::string id;
  std::string description;
  std::string accelerator;
  bool operator==(const PortalShortcut&) const = default;
};

// What became of one shortcut of a bind: the desktop's description of the trigger it assigned
// (may be empty when it gave none), or why it was not bound (for "kısayol KAYIT HATASI").
struct ShortcutOutcome {
  PortalShortcut shortcut;
  Result<std::string> trigger;
  bool acts = false;  // the desktop bound it (perhaps to another combination than asked)
};

struct BindReport {
  std::vector<ShortcutOutcome> outcomes;  // in the order given to bind()
  // The portal itself failed (no session, or an error answer to binding, not the user's no):
  // it offers the interface but cannot give this app shortcuts.
  bool portal_failed = false;
};

class PortalGlobalShortcuts {
 public:
  using ActivatedHandler = std::function<void(const PortalShortcut&)>;

  // The application's session token. Desktops may name their record of the shortcuts after it
  // (KDE Plasma does), so it stays the same from launch to launch.
  static constexpr const char* kSessionToken = "tivli_desktop";

  // `on_activated` runs once per activation of a bound shortcut (a held shortcut acts once).
  // `conn` is the session bus connection (null: the shared session bus). Every callback runs on
  // the thread-default main context of the constructing thread; call the methods on that thread.
  // `session_token` names the sessions (another one for a probe that must not touch the
  // application's shortcuts).
  explicit PortalGlobalShortcuts(ActivatedHandler on_activated, GDBusConnection* conn = nullptr,
                                 std::string session_token = kSessionToken);
  ~PortalGlobalShortcuts();  // closes the session; pending callbacks are dropped
  PortalGlobalShortcuts(const PortalGlobalShortcuts&) = delete;
  PortalGlobalShortcuts& operator=(const PortalGlobalShortcuts&) = delete;

  // Whether the portal offers global shortcuts: the interface's version, or why not. Blocking
  // (a property read, a few seconds at most when the portal hangs).
  Result<uint32_t> available();

  // Replaces every bound shortcut by `shortcuts`: closes the current session, creates a new one
  // and binds those whose accelerator converts to a trigger. Empty accelerators are skipped (no
  // outcome). A combination given twice is bound for the first only. `done` runs once with one
  // outcome per shortcut, unless a later bind() or unbind() overtakes this one.
  void bind(std::vector<PortalShortcut> shortcuts, std::function<void(BindReport)> done);

  // Closes the session: no shortcut of the application stays bound.
  void unbind();

  // Whether this desktop binds shortcuts at all, for reports: binds one shortcut that asks for
  // no key combination (nothing is taken from the user's keys). The session stays until
  // unbind() or the end of this object. `done` runs once, unless overtaken.
  void probe(std::function<void(Result<void>)> done);

  // The session handle in use, empty without one (for diagnostics).
  std::string session_handle() const;

 private:
  void bind_list(std::vector<PortalShortcut> shortcuts, bool keyless, std::function<void(BindReport)> done);
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tivli::linux_desktop

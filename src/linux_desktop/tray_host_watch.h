// Whether a tray can show the application's StatusNotifierItem: a StatusNotifierWatcher on the
// session bus with a registered host. Stock GNOME has neither, KDE Plasma both.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>

namespace tivli::linux_desktop {

class TrayHostWatch {
 public:
  // `on_change(present)` runs first when the answer is known, then at each change. `conn` is the
  // session bus connection (null: the shared session bus). Callbacks run on the thread-default
  // main context of the constructing thread.
  explicit TrayHostWatch(std::function<void(bool present)> on_change, GDBusConnection* conn = nullptr);
  ~TrayHostWatch();
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  // The last answer; nothing until the first one has arrived.
  std::optional<bool> present() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Asks once, blocking for at most `timeout_ms` (for start-up decisions made before the main loop
// runs): true when a watcher is on the bus and reports a registered host.
bool tray_host_registered(GDBusConnection* conn = nullptr, int timeout_ms = 1000);

}  // namespace tivli::linux_desktop

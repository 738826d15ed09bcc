// Screen capture through the desktop portal (org.freedesktop.portal.Screenshot), interactive:
// the desktop lets the user choose what to capture and writes the picture to a file.
#pragma once

#include <gio/gio.h>

#include <string>

#include "util/picture.h"
#include "util/result.h"

namespace tivli::linux_desktop {

struct PortalCaptureOptions {
  std::string parent_window;  // "x11:<hex xid>" or "wayland:<handle>", or empty
  // Delete the picture file after reading it. The portal writes it where the desktop keeps
  // screenshots (often the user's Pictures folder), so by default it stays there.
  bool delete_file = false;
  GDBusConnection* conn = nullptr;  // null: the shared session bus
  // Once readable, the wait ends as Failed with "uygulama kapanıyor" (the portal forgets the
  // request when the application leaves the bus). -1: wait for the answer alone.
  int stop_fd = -1;
};

// Asks the portal for an interactive screenshot and waits until the user has finished or
// cancelled it ("iptal", Cancelled). Unavailable when there is no screenshot portal here: the
// capture tools come next. Blocks: call it from a worker thread, never the main thread; it runs
// its own main context for the portal's answer.
Result<Picture> portal_screenshot(const PortalCaptureOptions& options = {});

}  // namespace tivli::linux_desktop

// `--doctor`: one line per desktop facility, for a user to paste into a bug report. The facts
// are gathered by probes (doctor_probes.h) and only formatted here, so the wording of every
// case is testable without a desktop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tivli::cli {

struct DesktopFacts {
  std::string session_type;     // XDG_SESSION_TYPE
  std::string wayland_display;  // WAYLAND_DISPLAY
  std::string display;          // DISPLAY
  std::string current_desktop;  // XDG_CURRENT_DESKTOP

  std::string bus_error;                            // why there is no session bus; empty when there is one
  bool portal_running = false;                      // org.freedesktop.portal.Desktop has an owner
  bool portal_activatable = false;                  // the bus could start it (the report never does)
  std::optional<uint32_t> portal_global_shortcuts;  // interface version, when offered
  std::optional<uint32_t> portal_screenshot;
  // A trial binding through GlobalShortcuts, when offered: empty when it bound, else why not.
  // An offered interface says nothing yet: a desktop may offer it and bind nothing.
  std::optional<std::string> portal_bind_failure;

  std::string capture_tool;  // the first capture tool on the search path; empty when none

  bool tray_watcher = false;      // org.kde.StatusNotifierWatcher has an owner
  std::optional<bool> tray_host;  // its IsStatusNotifierHostRegistered

  std::string notification_server;  // "name version (vendor)"; empty when none answered
  std::string notification_error;

  std::string link_handler;  // desktop id that opens tivli: links; empty when none
  std::string own_desktop_id;

  std::string autostart_entry;  // path of the start-at-login entry; empty when there is none
  bool autostart_hidden = false;

  enum class Update { SelfUpdating, PackageManaged, NotUpdatable } update = Update::NotUpdatable;
  std::string update_dir;   // the installation folder
  std::string update_text;  // why not, for NotUpdatable

  std::string settings_file;
  std::string log_file;
  std::string data_dir;
  std::string cache_dir;
};

// The report, one line per facility, "label: value".
std::vector<std::string> doctor_report(const DesktopFacts& facts);

// The capture tools screenshot-to-chat tries, in its order.
const std::vector<std::string>& capture_tool_names();

// The first of `found` (capture tools on the search path, in that order) that can work here:
// tools that capture through an X server need a DISPLAY. Empty when none can.
std::string usable_capture_tool(const std::vector<std::string>& found, bool x_display);

}  // namespace tivli::cli

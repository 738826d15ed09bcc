/*
 * Turns a count into optional text and passes that same text to the dock badge, the tray title and
 * the tray tooltip.
 */
#include "badge/badge.h"

#include <string>

#include "app/app.h"
#include "log/log.h"
#include "windows/windows.h"

namespace tivli {

void set_badge(App& app, std::optional<int64_t> count) {
  const bool enabled = app.state().with_settings([](const Settings& s) { return s.badge; });
  if (!enabled) return;
  std::optional<std::string> shown;
  // Absent, zero and negative counts leave `shown` empty, which restores the plain tooltip; 3
  // gives "Tivli — 3 bekleyen".
  if (count && *count > 0) shown = std::to_string(*count);
  log_line(app, "rozet: " + (shown ? "Some(" + *shown + ")" : std::string("None")));
  auto& sh = app.shell();
  if (sh.has_window(kMainLabel)) sh.set_dock_badge(shown);
  if (sh.has_tray(kTrayId)) {
    sh.set_tray_title(kTrayId, shown);
    sh.set_tray_tooltip(kTrayId, shown ? "Tivli — " + *shown + " bekleyen" : std::string(kTrayTooltip));
  }
}

}  // namespace tivli

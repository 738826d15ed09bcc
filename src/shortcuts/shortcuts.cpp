#include "shortcuts/shortcuts.h"

#include <array>
#include <map>
#include <mutex>

#include "app/app.h"
#include "log/log.h"
#include "quick/quick.h"
#include "screenshot/screenshot.h"
#include "util/text.h"
#include "windows/windows.h"

namespace tivli::shortcuts {

namespace {

std::mutex g_failures_lock;
std::map<const App*, Failures> g_failures;

}  // namespace

Failures register_shortcuts(App& app, const Settings& s) {
  auto& sh = app.shell();
  sh.unregister_all_shortcuts();
  Failures failures;
  const std::array<std::pair<const char*, const std::string*>, 3> fields = {{
      {"toggle_shortcut", &s.toggle_shortcut},
      {"quick_shortcut", &s.quick_shortcut},
      {"screenshot_shortcut", &s.screenshot_shortcut},
  }};
  for (const auto& [field, text] : fields) {
    if (util::is_blank(*text)) continue;
    const auto parsed = parse_accelerator(*text, Use::Global);
    if (!parsed) {
      log_line(app, "kısayol ÇÖZÜMLENEMEDİ " + *text + ": " + parsed.error());
      failures.push_back({field, "Kısayol çözümlenemedi: " + parsed.error()});
      continue;
    }
    if (auto grabbed = sh.register_shortcut(*parsed); !grabbed) {
      log_line(app, "kısayol KAYIT HATASI " + *text + ": " + grabbed.error());
      failures.push_back({field, "Kısayol kaydedilemedi: " + grabbed.error()});
    } else {
      log_line(app, "kısayol kayıtlı: " + *text);
    }
  }
  std::lock_guard lock(g_failures_lock);
  g_failures[&app] = failures;
  return failures;
}

Failures last_failures(App& app) {
  std::lock_guard lock(g_failures_lock);
  const auto it = g_failures.find(&app);
  return it == g_failures.end() ? Failures{} : it->second;
}

Action action_for(const Settings& s, const Shortcut& pressed) {
  const std::array<std::pair<const std::string*, Action>, 3> order = {{
      {&s.toggle_shortcut, Action::Toggle},
      {&s.quick_shortcut, Action::Quick},
      {&s.screenshot_shortcut, Action::Screenshot},
  }};
  for (const auto& [text, action] : order) {
    const auto parsed = parse_accelerator(*text, Use::Global);
    if (parsed && *parsed == pressed) return action;
  }
  return Action::None;
}

void handle_shortcut(App& app, const Shortcut& pressed, shell::ShortcutState state) {
  if (state == shell::ShortcutState::Released) return;
  const Action action = app.state().with_settings([&](const Settings& s) { return action_for(s, pressed); });
  // On the command queue, like menu items and links: two actions never interleave on the windows.
  (void)app.shell().run_on_commands([&app, action] {
    switch (action) {
      case Action::Toggle: toggle_main(app); break;
      case Action::Quick: (void)open_quick(app); break;
      case Action::Screenshot: (void)screenshot_to_chat(app); break;
      case Action::None: break;
    }
  });
}

}  // namespace tivli::shortcuts

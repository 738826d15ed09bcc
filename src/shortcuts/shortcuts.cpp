/*
 * Turns the three shortcut settings into global registrations, and turns key presses back into
 * window actions. Registering parses each text, hands the usable ones to the shell in one batch
 * and keeps the outcome in the shared ShortcutRecord, which the two status readers copy out under
 * its lock. Because the shell may answer late, each registration carries a generation number that
 * its callback must still match before it writes.
 */
#include "shortcuts/shortcuts.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/app.h"
#include "log/log.h"
#include "quick/quick.h"
#include "screenshot/screenshot.h"
#include "util/text.h"
#include "windows/windows.h"

namespace tivli::shortcuts {

Failures register_shortcuts(App& app, const Settings& s) {
  struct Field {
    const char* field;
    const char* id;
    const char* description;  // the name the desktop shows: the menu's and settings page's
    std::string text;
    std::optional<Result<Shortcut>> parsed;  // unset: blank, skipped
  };
  // Shared ownership keeps the texts and parse results alive for the callback, which may run after
  // this function has returned.
  auto fields = std::make_shared<std::array<Field, 3>>(std::array<Field, 3>{{
      {"toggle_shortcut", "toggle", "Pencereyi getir/gizle", s.toggle_shortcut, {}},
      {"quick_shortcut", "quick", "Hızlı Sor", s.quick_shortcut, {}},
      {"screenshot_shortcut", "screenshot", "Ekran Görüntüsünü Sohbete Ekle", s.screenshot_shortcut, {}},
  }});
  Failures parse_failures;
  std::vector<shell::GlobalShortcut> list;
  for (auto& f : *fields) {
    if (util::is_blank(f.text)) continue;
    f.parsed = parse_accelerator(f.text, Use::Global);
    // Only parsed entries go to the shell, so its results line up with `list`, not with `fields`.
    if (*f.parsed)
      list.push_back({f.id, f.description, f.text, **f.parsed});
    else
      parse_failures.push_back({f.field, "Kısayol çözümlenemedi: " + f.parsed->error()});
  }
  // Must happen before the shell call, since the callback may run inside it. If generation 1 is
  // still unanswered, a second registration makes it 2, and a late answer to 1 is then ignored.
  const uint64_t generation = app.state().with_shortcuts([&](ShortcutRecord& r) {
    r.failures = parse_failures;
    r.registered.clear();
    r.answered = false;
    return ++r.generation;
  });
  // The desktop may answer later (the portal can ask the user first): only then is it known what
  // took effect. Every outcome is logged then, in the settings' order.
  auto done = [&app, generation, fields](std::vector<Result<void>> results) {
    Failures failures;
    std::vector<std::string> registered;
    size_t next = 0;
    for (const auto& f : *fields) {
      if (!f.parsed) continue;
      if (!*f.parsed) {
        log_line(app, "kısayol ÇÖZÜMLENEMEDİ " + f.text + ": " + f.parsed->error());
        failures.push_back({f.field, "Kısayol çözümlenemedi: " + f.parsed->error()});
        continue;
      }
      // `next` counts only the entries that were sent: if toggle fails to parse, quick reads
      // results[0] and screenshot results[1]. An answer shorter than the batch turns the remaining
      // entries into failures.
      const Result<void> r = next < results.size() ? results[next] : fail("masaüstü yanıt vermedi");
      ++next;
      if (r) {
        log_line(app, "kısayol kayıtlı: " + f.text);
        registered.push_back(f.field);
      } else {
        log_line(app, "kısayol KAYIT HATASI " + f.text + ": " + r.error());
        failures.push_back({f.field, "Kısayol kaydedilemedi: " + r.error()});
      }
    }
    app.state().with_shortcuts([&](ShortcutRecord& reg) {
      if (reg.generation != generation) return;  // a later one replaced it
      // This list was rebuilt with the parse failures included, so it replaces the earlier one
      // without losing or doubling them.
      reg.failures = std::move(failures);
      reg.registered = std::move(registered);
      reg.answered = true;
    });
  };
  app.shell().register_shortcuts(std::move(list), std::move(done));
  return last_failures(app);
}

Failures last_failures(App& app) {
  return app.state().with_shortcuts([](const ShortcutRecord& r) { return r.failures; });
}

Status status(App& app) {
  return app.state().with_shortcuts([](const ShortcutRecord& r) {
    // Never registered: nothing is pending and nothing took effect.
    if (r.generation == 0) return Status{};
    return Status{!r.answered, r.registered, r.failures};
  });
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
  // The action is chosen here and captured by value, so the settings lock is free again before a
  // window is touched, and a later settings change cannot redirect this press.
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

#include "assembly/setup.h"

#include "badge/badge.h"
#include "config/manifest.h"
#include "deeplink/deeplink.h"
#include "log/log.h"
#include "menu/menu.h"
#include "policy/policy.h"
#include "settings/settings.h"
#include "shortcuts/shortcuts.h"
#include "tray/tray.h"
#include "url/form.h"
#include "url/url.h"
#include "windows/windows.h"

namespace tivli {

namespace {

constexpr double kStartupLinkDelay = 1.5;
constexpr double kConnectPoll = 0.25;
constexpr int kConnectPolls = 120;  // 30 s in all: the splash page gives up well before that

// Launch links in order; those that hand data to the chat page wait for the server's page
// (given to the splash page they would be lost: a question asked there is answered "not
// connected", a hand-over is parked on the wrong origin). `polls` bounds all waits together.
void handle_startup_links(App& app, const std::vector<std::string>& links) {
  int polls = 0;
  for (const auto& link : links) {
    if (link_needs_chat_page(link)) {
      for (; polls < kConnectPolls && splash_connecting(app); ++polls)
        if (!app.shell().sleep_for(kConnectPoll)) return;  // quitting
    }
    if (const auto action = launch_action(link))
      (void)app.shell().run_on_commands([&app, action = *action] { handle_launch_action(app, action); });
    else
      (void)app.shell().run_on_commands([&app, link] { handle_deep_link(app, {link}); });
  }
}

}  // namespace

bool link_needs_chat_page(std::string_view link) {
  // The picture goes to the page's chat box.
  if (launch_action(link) == LaunchAction::Screenshot) return true;
  const DeepLink d = parse_deep_link(link);
  if (d.host != "quick") return false;
  const auto q = url::form_get_last(url::parse_form(d.query), "q");
  return q && !q->empty();
}

shell::WindowDesc main_window_desc(const App& app) {
  shell::WindowDesc d;
  d.label = kMainLabel;
  d.content = {true, "index.html"};
  d.title = "Tivli";
  d.width = 1200;
  d.height = 820;
  d.min_size = std::make_pair(900, 600);
  d.center = true;
  d.init_script = app.fleet_bridge_script;
  d.persist_state = true;
  d.spell_check = true;
  return d;
}

Result<void> setup(App& app) {
  auto& sh = app.shell();
  const Settings loaded = load_settings(app);
  log_line(app, "başlatıldı v" + app_version() + " sunucu=" + loaded.server_url);
  app.register_state(loaded);
  policy::set_server_address(loaded.server_url);

  if (auto made = sh.create_window(main_window_desc(app)); !made) return made;
  // Saved as hidden, it would start out of reach where nothing shows the tray icon.
  if (!sh.tray_host_present() && sh.is_visible(kMainLabel) == false) sh.show(kMainLabel);

  // Links opened while running arrive through on_deep_links; those of the launch come later,
  // once the main window exists and has had a moment to load.
  if (auto urls = sh.startup_urls(); urls && !urls->empty()) {
    // The waits run on the task pool; each link is then handled on the command queue.
    sh.spawn_task([&app, links = *urls] {
      if (app.shell().sleep_for(kStartupLinkDelay)) handle_startup_links(app, links);
    });
  }

  shortcuts::register_shortcuts(app, loaded);
  if (auto menu = install_app_menu(app); !menu) return menu;
  if (auto tray = build_tray(app); !tray) return tray;

  if (loaded.auto_update) {
    sh.spawn_task([&app] { app.updates.check_task(app); });
  }
  return ok();
}

void on_second_instance(App& app) {
  auto& sh = app.shell();
  if (!sh.has_window(kMainLabel)) return;
  sh.show(kMainLabel);
  sh.focus(kMainLabel);
  sh.unminimize(kMainLabel);
}

void on_launch_action(App& app, LaunchAction action) {
  (void)app.shell().run_on_commands([&app, action] { handle_launch_action(app, action); });
}

void on_deep_links(App& app, std::vector<std::string> urls) {
  (void)app.shell().run_on_commands([&app, urls = std::move(urls)] { handle_deep_link(app, urls); });
}

}  // namespace tivli

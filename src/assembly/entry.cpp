/*
 * Sorts launch arguments into links and actions and passes the shell's events to the modules that
 * act on them. Arguments of the first launch are only filtered here and handed back to the caller,
 * while those of a later launch are dispatched at once.
 */
#include "assembly/entry.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "assembly/setup.h"
#include "cli/cli.h"
#include "config/manifest.h"
#include "deeplink/deeplink.h"
#include "menu/menu.h"
#include "platform/quitting.h"
#include "quick/quick.h"
#include "shortcuts/shortcuts.h"
#include "tray/tray.h"
#include "update/http.h"
#include "windows/windows.h"

namespace tivli {

namespace {

// A link of the application's own scheme ("tivli:..."), whatever the case of the scheme.
bool is_deep_link(std::string_view arg) {
  // The colon belongs to the prefix, so a longer scheme that merely begins with the same letters
  // does not match.
  const std::string prefix = std::string(config::kDeepLinkScheme) + ":";
  if (arg.size() < prefix.size()) return false;
  // Folds ASCII letters only, so the locale cannot change what matches.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < prefix.size(); ++i)
    if (lower(arg[i]) != lower(prefix[i])) return false;
  return true;
}

}  // namespace

std::vector<std::string> AppEntry::startup_links(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  // Switches and other plain arguments are dropped before the command-line module sees the list.
  for (const auto& a : args)
    if (is_deep_link(a) || launch_action(a)) links.push_back(a);
  return cli::startup_links(links);
}

Result<void> AppEntry::on_start() {
  Result<void> started = setup(app_);
  if (!started)
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", started.error().c_str());
  return started;
}

void AppEntry::on_later_launch(const std::vector<std::string>& args) {
  // The window is raised first, before any link or action of the same launch is passed on.
  if (cli::raises_main(args)) on_second_instance(app_);
  // Links and actions, in the order given.
  std::vector<std::string> links;
  for (const auto& a : args) {
    if (is_deep_link(a)) {
      links.push_back(a);
    } else if (const auto action = launch_action(a)) {
      // Hands over the links gathered so far and leaves the list empty, so none is delivered
      // twice. Link A, link B, an action, then link C gives one call with A and B, the action, and
      // a last call with C.
      if (!links.empty()) on_deep_links(app_, std::exchange(links, {}));
      on_launch_action(app_, *action);
    }
  }
  if (!links.empty()) on_deep_links(app_, std::move(links));
}

void AppEntry::on_window_event(const std::string& label, shell::WindowEvent& event) {
  // Both handlers get every event, and the second sees whatever the first changed in it.
  handle_window_event(app_, label, event);
  handle_palette_event(app_, label, event);
}

void AppEntry::on_menu_event(const std::string& id) { handle_menu_event(app_, id); }

void AppEntry::on_tray_event(const shell::TrayEvent& event) { handle_tray_event(app_, event); }

void AppEntry::on_shortcut(const shortcuts::Shortcut& shortcut, shell::ShortcutState state) {
  shortcuts::handle_shortcut(app_, shortcut, state);
}

void AppEntry::on_quit() {
  // From here on every wait that may last ends, and no update request reaches the network.
  platform::begin_quitting();
  update::abort_transfers();
}

}  // namespace tivli

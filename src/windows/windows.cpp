#include "windows/windows.h"

#include "app/app.h"
#include "config/manifest.h"
#include "log/log.h"
#include "policy/policy.h"
#include "url/url.h"

namespace tivli {

void toggle_main(App& app) {
  auto& sh = app.shell();
  if (!sh.has_window(kMainLabel)) return;
  const bool visible = sh.is_visible(kMainLabel).value_or(false);
  const auto focused = sh.is_focused(kMainLabel);
  if (focused && visible && *focused) {
    // Hidden with no tray to show it again the window would be out of reach: minimized, the
    // desktop's window list still offers it.
    if (sh.tray_host_present())
      sh.hide(kMainLabel);
    else
      sh.minimize(kMainLabel);
    return;
  }
  sh.show(kMainLabel);
  sh.unminimize(kMainLabel);
  sh.focus(kMainLabel);
}

void show_main(App& app) {
  auto& sh = app.shell();
  if (!sh.has_window(kMainLabel)) return;
  sh.show(kMainLabel);
  sh.unminimize(kMainLabel);
  sh.focus(kMainLabel);
}

std::string navigate_target(std::string_view server_url, std::string_view path) {
  size_t skip = 0;
  while (skip < path.size() && path[skip] == '/') ++skip;
  const std::string_view rest = path.substr(skip);
  if (rest.empty()) return std::string(server_url);

  // Text after the first "#" is the fragment, after the first "?" (before any "#") the query;
  // they replace the server address's own so "/#session=id" reaches the page as a fragment.
  std::string_view path_part = rest;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
  if (const size_t hash = path_part.find('#'); hash != std::string_view::npos) {
    fragment = path_part.substr(hash + 1);
    path_part = path_part.substr(0, hash);
  }
  if (const size_t q = path_part.find('?'); q != std::string_view::npos) {
    query = path_part.substr(q + 1);
    path_part = path_part.substr(0, q);
  }

  if (auto url = url::parse(server_url)) {
    url->set_pathname("/" + std::string(path_part));
    if (!query && !fragment) return url->href();
    url->query.reset();
    url->fragment.reset();
    std::string text = url->href();
    if (query) text += "?" + std::string(*query);
    if (fragment) text += "#" + std::string(*fragment);
    // Re-parse so the query and fragment get the standard's percent-encoding.
    if (auto full = url::parse(text)) return full->href();
    return text;
  }
  std::string base(server_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + std::string(rest);
}

void navigate_main(App& app, std::string_view path) {
  // After the splash fell back to the local server, links and menu items lead there: the
  // configured server did not answer. A server changed since then is taken as it stands.
  std::string server = app.state().server_url();
  if (!server.empty() && app.state().fell_back_from() == server) server = config::kLocalServerUrl;
  const std::string target = navigate_target(server, path);
  auto& sh = app.shell();
  if (!sh.has_window(kMainLabel)) return;
  sh.load(kMainLabel, target);
  sh.show(kMainLabel);
  sh.focus(kMainLabel);
}

bool splash_connecting(App& app) {
  // The splash page marks its address with this fragment while it shows its failure panel.
  constexpr std::string_view kSplashUnreachable = "unreachable";
  const auto address = app.shell().current_url(kMainLabel);
  if (!address || !policy::is_app_origin(*address)) return false;
  const auto u = url::parse(*address);
  return !(u && u->fragment == kSplashUnreachable);
}

namespace {

bool same_origin(const std::string& a, const std::string& b) {
  const auto ua = url::parse(a);
  const auto ub = url::parse(b);
  return ua && ub && ua->origin() == ub->origin();
}

// Notes whether main shows the local server in place of the configured one (the splash's
// fallback), so navigation stays on the server that answered.
void note_main_server(App& app) {
  const auto address = app.shell().current_url(kMainLabel);
  if (!address || policy::is_app_origin(*address)) return;  // the splash: its next page decides
  const auto [configured, fallback] =
      app.state().with_settings([](const Settings& s) { return std::pair(s.server_url, s.fallback_local); });
  if (same_origin(configured, config::kLocalServerUrl)) return;
  if (same_origin(*address, config::kLocalServerUrl)) {
    if (fallback) app.state().set_fell_back_from(configured);
  } else if (same_origin(*address, configured)) {
    // The configured server answers again. A foreign page in between changes nothing.
    app.state().set_fell_back_from({});
  }
}

}  // namespace

void handle_window_event(App& app, const std::string& label, shell::WindowEvent& event) {
  auto& sh = app.shell();
  switch (event.kind) {
    case shell::WindowEventKind::PageLoaded:
      if (label == kMainLabel) note_main_server(app);
      break;
    case shell::WindowEventKind::CloseRequested:
      if (label == kMainLabel) {
        const bool to_tray = app.state().with_settings([](const Settings& s) { return s.close_to_tray; });
        if (to_tray) {
          // Hidden with no tray to show it again the window would be out of reach: minimized,
          // the desktop's window list still offers it.
          if (sh.tray_host_present())
            sh.hide(kMainLabel);
          else
            sh.minimize(kMainLabel);
          event.cancel_close = true;
        }
      }
      break;
    default: break;
  }
}

Result<void> open_settings(App& app) {
  log_line(app, "ayarlar penceresi");
  auto& sh = app.shell();
  if (sh.has_window(kSettingsLabel)) {
    sh.show(kSettingsLabel);
    sh.focus(kSettingsLabel);
    return ok();
  }
  shell::WindowDesc d;
  d.label = kSettingsLabel;
  d.content = {true, "settings.html"};
  d.title = "Tivli Ayarları";
  d.width = 560;
  d.height = 640;
  d.resizable = false;
  d.center = true;
  return sh.create_window(d);
}

std::string app_version() { return config::kVersion; }

}  // namespace tivli

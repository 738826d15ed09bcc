/*
 * Turns links and launch arguments into actions on the application's windows. parse_deep_link
 * splits a link into host, path and raw query, and handle_deep_link chooses the action by host.
 * opens_palette answers beforehand where a link will end up; it repeats the conditions of
 * handle_quick, so the two must change together. Launch arguments take a separate way:
 * launch_action turns the text into an enum value and handle_launch_action runs it.
 */
#include "deeplink/deeplink.h"

#include "app/app.h"
#include "log/log.h"
#include "quick/quick.h"
#include "screenshot/screenshot.h"
#include "url/form.h"
#include "windows/windows.h"

namespace tivli {

DeepLink parse_deep_link(std::string_view link) {
  DeepLink out;
  // Query: after the first "?", up to the fragment.
  std::string_view before_fragment = link.substr(0, link.find('#'));
  if (const size_t q = before_fragment.find('?'); q != std::string_view::npos) {
    out.query = std::string(before_fragment.substr(q + 1));
    before_fragment = before_fragment.substr(0, q);
  }
  // The query is already cut off, so a ":" or "/" inside it cannot be mistaken for the end of the
  // scheme or the start of the path.
  const size_t colon = before_fragment.find(':');
  std::string_view rest = colon == std::string_view::npos ? before_fragment : before_fragment.substr(colon + 1);
  // The query survives this return: "tivli:?path=/x" has no host, and handle_deep_link still opens
  // /x for it.
  if (rest.substr(0, 2) != "//") return out;  // no authority: empty host
  rest.remove_prefix(2);
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  out.path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
  // User information and port are not part of the host.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // Must follow the removal of user information, which may hold a colon itself: "a:b@open" would
  // otherwise end up as host "a".
  if (const size_t port = authority.find(':'); port != std::string_view::npos) authority = authority.substr(0, port);
  out.host = std::string(authority);
  return out;
}

bool opens_palette(std::string_view link) {
  const DeepLink d = parse_deep_link(link);
  if (d.host != "quick") return false;
  const auto form = url::parse_form(d.query);
  const auto q = url::form_get_last(form, "q");
  const auto ask = url::form_get_last(form, "ask");
  return !q || q->empty() || (ask && *ask == "1");
}

namespace {

void handle_quick(App& app, const std::vector<std::pair<std::string, std::string>>& form) {
  const auto q = url::form_get_last(form, "q");
  if (!q || q->empty()) {
    (void)open_quick(app);
    return;
  }
  // Whoever wrote the link chose the text, so a link never sends by itself: `ask=1` puts the
  // question in the palette's field and `send=1` in the chat box; the user sends with Enter.
  const auto ask = url::form_get_last(form, "ask");
  if (ask && *ask == "1") {
    auto& sh = app.shell();
    // A palette that is not open yet gets the question through the stored state, set before
    // opening so that it is there when the page loads. An open one has loaded already and needs
    // the event.
    if (!sh.has_window(kQuickLabel)) {
      // The palette fills its field with the pending question when it loads.
      app.state().set_pending_question(*q);
      (void)open_quick(app);
    } else {
      sh.show(kQuickLabel);
      sh.focus(kQuickLabel);
      const nlohmann::json payload = {{"text", *q}, {"ask", false}};
      (void)sh.emit(kQuickLabel, "quick-prefill",
                    payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    return;
  }
  quick_submit(app, *q, /*send=*/false);
}

}  // namespace

void handle_deep_link(App& app, const std::vector<std::string>& urls) {
  for (const auto& link : urls) {
    log_line(app, "derin bağlantı: " + link);
    const DeepLink d = parse_deep_link(link);
    const auto form = url::parse_form(d.query);
    if (d.host.empty() || d.host == "open") {
      const auto path = url::form_get_last(form, "path");
      navigate_main(app, path ? *path : "/");
    } else if (d.host == "quick") {
      handle_quick(app, form);
    } else if (d.host == "settings") {
      (void)open_settings(app);
    } else {
      navigate_main(app, "/" + d.host + d.path);
    }
  }
}

namespace {
// Every enum value needs a row with a non-empty text: handle_launch_action strips the "+" with
// substr(1), which throws on an empty view.
constexpr std::pair<LaunchAction, std::string_view> kLaunchActions[] = {
    {LaunchAction::QuickAsk, "+quick-ask"}, {LaunchAction::Screenshot, "+screenshot"},
    {LaunchAction::Toggle, "+toggle"},      {LaunchAction::Show, "+show"},
    {LaunchAction::Settings, "+settings"},
};
}  // namespace

std::optional<LaunchAction> launch_action(std::string_view arg) {
  for (const auto& [action, text] : kLaunchActions)
    if (text == arg) return action;
  return std::nullopt;
}

std::string_view launch_action_arg(LaunchAction action) {
  for (const auto& [a, text] : kLaunchActions)
    if (a == action) return text;
  return {};
}

void handle_launch_action(App& app, LaunchAction action) {
  log_line(app, "komut satırı eylemi: " + std::string(launch_action_arg(action).substr(1)));
  switch (action) {
    case LaunchAction::QuickAsk: (void)open_quick(app); break;
    case LaunchAction::Screenshot: (void)screenshot_to_chat(app); break;
    case LaunchAction::Toggle: toggle_main(app); break;
    case LaunchAction::Show: show_main(app); break;
    case LaunchAction::Settings: (void)open_settings(app); break;
  }
}

}  // namespace tivli

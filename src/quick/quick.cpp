#include "quick/quick.h"

#include <cstdlib>

#include "app/app.h"
#include "config/manifest.h"
#include "log/log.h"
#include "policy/policy.h"
#include "util/text.h"
#include "windows/windows.h"

namespace tivli {

namespace {
// Time for the main window's page to settle (its first requests and repaints) before the palette
// is made beside it in the same page process.
constexpr double kPaletteSettleSeconds = 3.0;
}  // namespace

shell::WindowDesc quick_window_desc() {
  shell::WindowDesc d;
  d.label = kQuickLabel;
  d.content = {true, "quick.html"};
  d.title = "Tivli — Hızlı Sor";
  d.width = 720;
  d.height = 420;
  d.center = true;
  d.resizable = false;
  d.decorations = false;
  d.transparent = true;
  d.always_on_top = true;
  d.all_workspaces = true;
  d.shadow = false;
  d.visible = true;
  d.focused = true;
  d.skip_taskbar = true;
  return d;
}

Result<void> open_quick(App& app) {
  log_line(app, "hızlı sor paleti");
  auto& sh = app.shell();
  if (sh.has_window(kQuickLabel)) {
    if (sh.is_visible(kQuickLabel).value_or(false)) {
      sh.hide(kQuickLabel);
      return ok();
    }
    sh.show(kQuickLabel);
    sh.focus(kQuickLabel);
    (void)sh.eval(kQuickLabel, "window.__quickFocus && window.__quickFocus()");
    return ok();
  }
  return sh.create_window(quick_window_desc());
}

Result<void> prepare_quick(App& app) {
  auto& sh = app.shell();
  if (sh.has_window(kQuickLabel)) return ok();
  shell::WindowDesc d = quick_window_desc();
  // Made hidden: the first open_quick then only shows and focuses it, as every later one does.
  d.visible = false;
  return sh.create_window(d);
}

void prepare_quick_after_load(App& app) {
  if (app.palette_prepared.load()) return;
  // TIVLI_PALETTE=on-demand makes it on first use instead (for measuring what preparing costs).
  const char* mode = std::getenv("TIVLI_PALETTE");
  if (mode && std::string_view(mode) == "on-demand") return;
  auto& sh = app.shell();
  // The splash page while it still looks for a server: its next page is the one to wait for.
  if (!sh.current_url(kMainLabel) || splash_connecting(app)) return;
  if (app.palette_prepared.exchange(true)) return;
  sh.spawn_task([&app] {
    app.shell().sleep_for(kPaletteSettleSeconds);
    (void)app.shell().run_on_commands([&app] { (void)prepare_quick(app); });
  });
}

void handle_palette_event(App& app, const std::string& label, shell::WindowEvent& event) {
  switch (event.kind) {
    case shell::WindowEventKind::CloseRequested:
      if (label == kQuickLabel) {
        app.shell().hide(kQuickLabel);
        event.cancel_close = true;
      }
      break;
    case shell::WindowEventKind::FocusLost:
      if (label == kQuickLabel) app.shell().hide(kQuickLabel);
      break;
    case shell::WindowEventKind::PageLoaded:
      if (label == kMainLabel) prepare_quick_after_load(app);
      break;
    case shell::WindowEventKind::Destroyed:
      // Gone with its page process: prepared again after main's next load.
      if (label == kQuickLabel) app.palette_prepared = false;
      break;
    default: break;
  }
}

void close_quick(App& app) {
  auto& sh = app.shell();
  if (sh.has_window(kQuickLabel)) sh.hide(kQuickLabel);
}

shell::Delivery user_data(std::string method, const nlohmann::json& args) {
  shell::Delivery d;
  d.method = std::move(method);
  // Text from a link may hold invalid UTF-8: replaced, never thrown over.
  d.args_json = args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  d.may_receive = [](std::string_view address) { return policy::is_fleet_or_app_page(address); };
  return d;
}

Result<void> quick_ask(App& app, std::string_view text, uint64_t id) {
  auto& sh = app.shell();
  if (!sh.has_window(kMainLabel)) return fail("ana pencere yok");
  auto question = user_data("quickAsk", nlohmann::json::array({std::string(text), id, config::kQuickAskTimeoutMs}));
  sh.deliver(kMainLabel, std::move(question), [&app, id](shell::Delivered outcome) {
    if (outcome == shell::Delivered::Yes) return;
    // A foreign page never receives the question, and a page without the fleet bridge cannot
    // answer it: either way the palette hears that no fleet server is connected.
    nlohmann::json payload = {{"id", id}, {"error", kNotConnectedText}};
    (void)app.shell().emit(kQuickLabel, "quick-reply", payload.dump());
  });
  // Logged once the question is on its way: the user waits for the answer, not for the log.
  log_line(app, "hızlı sor #" + std::to_string(id) + ": " + std::to_string(util::utf8_length(text)) + " karakter");
  return ok();
}

void quick_reply(App& app, const nlohmann::json& payload) {
  // A page without a server to ask says so; the words are the core's.
  const bool not_connected = payload.is_object() && payload.value("not_connected", nlohmann::json()) == true;
  const nlohmann::json record =
      not_connected ? nlohmann::json{{"id", payload.value("id", nlohmann::json())}, {"error", kNotConnectedText}}
                    : payload;
  // nlohmann's object type keeps keys sorted, so dump() is the compact sorted form.
  const std::string compact = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto& sh = app.shell();
  if (sh.has_window(kQuickLabel)) (void)sh.emit(kQuickLabel, "quick-reply", compact);
  // After the answer is on its way to the palette.
  log_line(app, "hızlı sor cevap: " + util::utf8_prefix(compact, 200));
}

void quick_submit(App& app, std::string_view text, bool send) {
  close_quick(app);
  auto& sh = app.shell();
  if (!sh.has_window(kMainLabel)) return;
  auto hand_over = user_data("prefill", nlohmann::json::array({std::string(text), send}));
  sh.deliver(kMainLabel, std::move(hand_over), [&app](shell::Delivered outcome) {
    // Nothing reached a foreign page: go back to the fleet server instead.
    if (outcome == shell::Delivered::Refused) navigate_main(app, "/");
  });
  sh.show(kMainLabel);
  sh.unminimize(kMainLabel);
  sh.focus(kMainLabel);
}

void open_quick_session(App& app, std::string_view session) {
  close_quick(app);
  navigate_main(app, "/#session=" + std::string(session));
}

std::optional<std::string> quick_pending(App& app) { return app.state().take_pending_question(); }

}  // namespace tivli

#include "quick/quick.h"

#include <algorithm>

#include "config/manifest.h"
#include "fixture.h"
#include "windows/windows.h"

namespace tivli::testing {
namespace {

using Calls = std::vector<std::string>;

class QuickTest : public CoreTest {};

// The data travels as JSON arguments, whatever the text holds; only fleet and app documents
// may receive it.
TEST(QuickDelivery, ArgumentsAndReceivers) {
  const auto d = user_data("quickAsk", nlohmann::json::array({"a\"b\\c\nd\xE2\x80\xA8ğ", 7}));
  EXPECT_EQ(d.method, "quickAsk");
  EXPECT_EQ(d.args_json, "[\"a\\\"b\\\\c\\nd\xE2\x80\xA8ğ\",7]");
  // Invalid UTF-8 (a link can carry it) is replaced, never thrown over.
  EXPECT_EQ(user_data("prefill", nlohmann::json::array({std::string("x\xFFy"), true})).args_json,
            "[\"x\xEF\xBF\xBDy\",true]");
  EXPECT_EQ(user_data("quickAsk", nlohmann::json::array({"q", 18446744073709551615ull})).args_json,
            "[\"q\",18446744073709551615]");
  for (const auto& [address, may] :
       std::vector<std::pair<std::string, bool>>{{"http://127.0.0.1:48160/", true},
                                                 {"https://app.tivli.example/desktop", true},
                                                 {"tivli-app://localhost/index.html", true},
                                                 {"https://evil.test/", false},
                                                 {"http://127.0.0.1:48161/", false},
                                                 {"https://app.tivli.example.evil.test/", false},
                                                 {"", false}}) {
    EXPECT_EQ(d.may_receive(address), may) << address;
  }
}

TEST_F(QuickTest, PaletteWindowAttributes) {
  EXPECT_TRUE(open_quick(app));
  const auto& d = shell.windows.at("quick").desc;
  EXPECT_EQ(d.title, "Tivli — Hızlı Sor");
  EXPECT_EQ(d.content.target, "quick.html");
  EXPECT_TRUE(d.content.app_page);
  EXPECT_EQ(std::make_pair(d.width, d.height), std::make_pair(720, 420));
  EXPECT_TRUE(d.center && !d.resizable && !d.decorations && d.transparent && d.always_on_top && d.all_workspaces &&
              !d.shadow && d.visible && d.focused && !d.persist_state);
  EXPECT_EQ(shell.calls(), (Calls{"create quick"}));  // no focus snippet for a new palette
}

TEST_F(QuickTest, OpenQuickTogglesAnExistingPalette) {
  add_window("quick", "tivli-app://localhost/quick.html");
  EXPECT_TRUE(open_quick(app));
  EXPECT_EQ(shell.calls(), (Calls{"is_visible quick", "hide quick"}));
  shell.clear_calls();
  EXPECT_TRUE(open_quick(app));
  EXPECT_EQ(shell.calls(), (Calls{"is_visible quick", "show quick", "focus quick",
                                  "eval quick window.__quickFocus && window.__quickFocus()"}));
  EXPECT_EQ(log_messages(shell), (Calls{"hızlı sor paleti", "hızlı sor paleti"}));
  shell.windows.erase("quick");
  shell.create_error = "olmadı";
  EXPECT_EQ(error_of(open_quick(app)), std::optional<std::string>("olmadı"));
}

TEST_F(QuickTest, AskRelaysToTheMainWindow) {
  EXPECT_EQ(error_of(quick_ask(app, "soru", 1)), std::optional<std::string>("ana pencere yok"));
  EXPECT_TRUE(log_messages(shell).empty());
  add_window("main", "http://127.0.0.1:48160/");
  EXPECT_TRUE(quick_ask(app, "ığ\"", 42));
  EXPECT_EQ(shell.calls_starting("deliver main"),
            (Calls{"deliver main quickAsk [\"ığ\\\"\",42," + std::to_string(config::kQuickAskTimeoutMs) + "]"}));
  EXPECT_TRUE(shell.calls_starting("emit").empty());
  EXPECT_EQ(log_messages(shell), (Calls{"hızlı sor #42: 3 karakter"}));

  // A fleet page without the fleet bridge cannot answer: the palette hears it is not connected.
  shell.clear_calls();
  shell.windows["main"].receiver = false;
  EXPECT_TRUE(quick_ask(app, "soru", 43));
  EXPECT_EQ(
      shell.calls_starting("emit"),
      (Calls{
          "emit quick quick-reply {\"error\":\"Tivli sunucusuna bağlı değil — ana pencereden bağlan.\",\"id\":43}"}));
}

// Judged by the document that runs, not by the address the window loads: a foreign page that
// navigates towards a fleet address is still the page that would receive the data.
TEST_F(QuickTest, UserDataNeverReachesAForeignPage) {
  add_window("quick", "tivli-app://localhost/quick.html");
  auto& main = add_window("main", "https://evil.test/page");
  for (const std::string requested : {"https://evil.test/page", "https://app.tivli.example/hangs"}) {
    SCOPED_TRACE(requested);
    main.url = requested;
    main.document_url = "https://evil.test/page";
    shell.clear_calls();
    EXPECT_TRUE(quick_ask(app, "gizli soru", 5));
    EXPECT_TRUE(shell.calls_starting("deliver").empty());
    EXPECT_EQ(
        shell.calls_starting("emit"),
        (Calls{
            "emit quick quick-reply {\"error\":\"Tivli sunucusuna bağlı değil — ana pencereden bağlan.\",\"id\":5}"}));

    shell.clear_calls();
    quick_submit(app, "gizli", true);
    for (const auto& c : shell.calls()) EXPECT_EQ(c.find("gizli"), std::string::npos) << c;
    EXPECT_EQ(shell.calls_starting("load main"), (Calls{"load main " + std::string(config::kDefaultServerUrl)}));
  }
}

TEST_F(QuickTest, ReplyIsLoggedShortAndForwardedWhole) {
  nlohmann::json payload = {{"id", 3}, {"reply", std::string(250, 'x') + std::string(250, 'x')}, {"a", "ğ"}};
  std::string big;
  for (int i = 0; i < 500; ++i) big += "ş";
  payload["reply"] = big;
  quick_reply(app, payload);  // no palette yet: only the log line
  EXPECT_TRUE(shell.calls_starting("emit").empty());
  const std::string compact = payload.dump();
  ASSERT_EQ(compact.rfind("{\"a\":\"ğ\",\"id\":3,\"reply\":\"", 0), 0u);  // sorted keys, no spaces
  add_window("quick", "tivli-app://localhost/quick.html");
  quick_reply(app, payload);
  EXPECT_EQ(shell.calls_starting("emit"), (Calls{"emit quick quick-reply " + compact}));
  const auto lines = log_messages(shell);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "hızlı sor cevap: " + util::utf8_prefix(compact, 200));
  EXPECT_EQ(util::utf8_length(lines[0]), 17u + 200u);

  // A page with no server to ask flags it; the palette and the log get the core's own text.
  shell.clear_calls();
  quick_reply(app, {{"not_connected", true}, {"id", 9}});
  const std::string not_connected = nlohmann::json{{"id", 9}, {"error", kNotConnectedText}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  EXPECT_EQ(shell.calls_starting("emit"), (Calls{"emit quick quick-reply " + not_connected}));
  EXPECT_EQ(log_messages(shell).back(), "hızlı sor cevap: " + not_connected);

  // Anything else a page sends is forwarded as it is: only a true flag in an object is one.
  for (const auto& payload : {nlohmann::json::array({1, 2}), nlohmann::json("metin"), nlohmann::json(nullptr),
                              nlohmann::json{{"not_connected", "true"}, {"id", 1}},
                              nlohmann::json{{"not_connected", 1}}, nlohmann::json{{"not_connected", nullptr}}}) {
    SCOPED_TRACE(payload.dump());
    shell.clear_calls();
    quick_reply(app, payload);
    EXPECT_EQ(shell.calls_starting("emit"), (Calls{"emit quick quick-reply " + payload.dump()}));
  }
  // A flag without an id still answers, with a null id the palette ignores.
  shell.clear_calls();
  quick_reply(app, {{"not_connected", true}});
  EXPECT_EQ(shell.calls_starting("emit"),
            (Calls{"emit quick quick-reply " + nlohmann::json{{"id", nullptr}, {"error", kNotConnectedText}}.dump()}));
}

TEST_F(QuickTest, SubmitAndSession) {
  add_window("quick", "tivli-app://localhost/quick.html");
  quick_submit(app, "metin", false);  // no main window: only hides the palette
  EXPECT_EQ(shell.calls(), (Calls{"hide quick"}));
  add_window("main", "http://127.0.0.1:48160/");
  shell.clear_calls();
  quick_submit(app, "metin", false);
  EXPECT_EQ(shell.calls(), (Calls{"hide quick", "deliver main prefill [\"metin\",false]", "show main",
                                  "unminimize main", "focus main"}));
  shell.clear_calls();
  Settings s;
  s.server_url = "http://127.0.0.1:48160/";
  set_settings_in_state(s);
  open_quick_session(app, "abc123");
  EXPECT_EQ(shell.calls(),
            (Calls{"hide quick", "load main http://127.0.0.1:48160/#session=abc123", "show main", "focus main"}));
  EXPECT_TRUE(log_messages(shell).empty());
}

// Prepared hidden, the palette is only shown and focused by the first open, as by every later
// one; preparing twice makes no second window.
TEST_F(QuickTest, PreparedPaletteIsShownByTheFirstOpen) {
  EXPECT_TRUE(prepare_quick(app));
  EXPECT_TRUE(prepare_quick(app));
  EXPECT_EQ(shell.calls(), (Calls{"create quick"}));
  const auto& d = shell.windows.at("quick").desc;
  EXPECT_FALSE(d.visible);
  EXPECT_TRUE(d.center && d.transparent && d.always_on_top && d.focused && d.skip_taskbar);
  shell.clear_calls();
  EXPECT_TRUE(open_quick(app));
  EXPECT_EQ(shell.calls(), (Calls{"is_visible quick", "show quick", "focus quick",
                                  "eval quick window.__quickFocus && window.__quickFocus()"}));
}

// The main window's page loaded: the palette is prepared once, a few seconds later, unless the
// splash page is still looking for a server.
TEST_F(QuickTest, PaletteIsPreparedOnceTheMainPageSettled) {
  auto loaded = [&] {
    shell::WindowEvent ev{shell::WindowEventKind::PageLoaded};
    handle_palette_event(app, "main", ev);
  };
  auto& main = add_window("main", "tivli-app://localhost/index.html");
  loaded();
  EXPECT_FALSE(shell.windows.count("quick"));
  main.url = "http://127.0.0.1:48160/";
  loaded();
  ASSERT_TRUE(shell.windows.count("quick"));
  EXPECT_FALSE(shell.windows.at("quick").visible);
  const auto calls = shell.calls();
  const auto sleep = std::find(calls.begin(), calls.end(), "sleep_for 3");
  ASSERT_NE(sleep, calls.end());
  EXPECT_LT(sleep, std::find(calls.begin(), calls.end(), "create quick"));
  // Once only, whatever loads later (a hidden palette stays where it is).
  shell.windows.erase("quick");
  loaded();
  EXPECT_FALSE(shell.windows.count("quick"));
  // Gone with its page process: prepared again after main's next load.
  shell::WindowEvent gone{shell::WindowEventKind::Destroyed};
  handle_palette_event(app, "quick", gone);
  loaded();
  EXPECT_TRUE(shell.windows.count("quick"));
}

TEST_F(QuickTest, PaletteIsPreparedBesideTheSplashFailurePanel) {
  add_window("main", "tivli-app://localhost/index.html#unreachable");
  shell::WindowEvent ev{shell::WindowEventKind::PageLoaded};
  handle_palette_event(app, "settings", ev);
  EXPECT_FALSE(shell.windows.count("quick"));
  handle_palette_event(app, "main", ev);
  EXPECT_TRUE(shell.windows.count("quick"));
}

TEST_F(QuickTest, PendingQuestionIsTakenOnce) {
  EXPECT_EQ(quick_pending(app), std::nullopt);
  app.state().set_pending_question("ilk");
  app.state().set_pending_question("son");
  EXPECT_EQ(quick_pending(app), std::optional<std::string>("son"));
  EXPECT_EQ(quick_pending(app), std::nullopt);
}

}  // namespace
}  // namespace tivli::testing

/*
 * Drives the window functions against the recording shell and compares the requests it noted, as
 * texts in order, with the expected list. A test sets up fake windows and settings, calls one
 * function such as toggle_main or navigate_main, and then reads shell.calls(). The fake windows
 * also supply the answers to the visibility and focus queries, so changing a window's fields
 * steers the next call. The record keeps growing within a test, so it is cleared between setup and
 * the step under test wherever an exact list or the first entry is compared.
 */
#include "windows/windows.h"
#include "fixture.h"
#include "quick/quick.h"

namespace tivli::testing {
namespace {

using Calls = std::vector<std::string>;

class WindowsTest : public CoreTest {};

TEST_F(WindowsTest, ToggleMain) {
  // A FakeWindow starts visible and focused, which is why the first toggle hides it. The reference
  // stays in use below to change what the shell answers.
  auto& w = add_window("main");
  toggle_main(app);  // visible and focused: hide
  EXPECT_EQ(shell.calls(), (Calls{"is_visible main", "is_focused main", "hide main"}));

  shell.clear_calls();
  toggle_main(app);  // hidden: show, unminimize, focus
  // The focus query is expected even for a hidden window: both answers are fetched before the
  // choice is made.
  EXPECT_EQ(shell.calls(), (Calls{"is_visible main", "is_focused main", "show main", "unminimize main", "focus main"}));

  shell.clear_calls();
  w.focused = false;  // visible behind another window: come forward
  toggle_main(app);
  EXPECT_EQ(shell.calls(), (Calls{"is_visible main", "is_focused main", "show main", "unminimize main", "focus main"}));

  shell.clear_calls();
  w.focused = std::nullopt;  // focus query fails: show
  toggle_main(app);
  // The last request is enough to tell the branches apart, since the hiding branch ends in "hide
  // main".
  EXPECT_EQ(shell.calls().back(), "focus main");

  shell.clear_calls();
  // Focus is set back to true so that the failed visibility query is the only reason left to show
  // the window.
  w.focused = true;
  w.visibility_query_fails = true;  // counts as not visible
  toggle_main(app);
  EXPECT_EQ(shell.calls().back(), "focus main");
}

// Without a tray host a hidden main window could only come back through a new launch: the
// toggle minimizes it instead, and the next toggle brings it back.
TEST_F(WindowsTest, ToggleWithoutTrayHostMinimizes) {
  auto& w = add_window("main");
  shell.tray_host = false;
  toggle_main(app);
  EXPECT_EQ(shell.calls(), (Calls{"is_visible main", "is_focused main", "minimize main"}));
  // A minimized window still counts as visible, so visibility alone cannot tell the next toggle to
  // bring it back.
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.minimized);

  shell.clear_calls();
  toggle_main(app);
  EXPECT_EQ(shell.calls(), (Calls{"is_visible main", "is_focused main", "show main", "unminimize main", "focus main"}));
  EXPECT_FALSE(w.minimized);
}

TEST_F(WindowsTest, NoMainWindowMeansNoRequests) {
  toggle_main(app);
  show_main(app);
  navigate_main(app, "/studio");
  // Requests that do not name main are allowed here, so the list is searched rather than expected
  // to be empty.
  for (const auto& c : shell.calls()) EXPECT_EQ(c.find("main"), std::string::npos) << c;
}

TEST_F(WindowsTest, ShowMainOrder) {
  add_window("main");
  show_main(app);
  // Unlike the toggle, show_main sends no queries first; the exact list would catch one.
  EXPECT_EQ(shell.calls(), (Calls{"show main", "unminimize main", "focus main"}));
}

TEST(NavigateTarget, Table) {
  // The path replaces the server's own path instead of extending it: /desktop with "studio" gives
  // /studio. Leading slashes shrink to one, and a path of nothing but slashes counts as empty and
  // returns the server address unchanged. The server's ?x=1#y survives a plain path, but
  // "/#session=abc" drops both parts, the query too. In the text fallback, trailing slashes of the
  // server go before the path is joined.
  const struct {
    const char* server;
    const char* path;
    const char* target;
  } cases[] = {
      {"https://app.tivli.example/desktop", "", "https://app.tivli.example/desktop"},
      {"https://app.tivli.example/desktop", "/", "https://app.tivli.example/desktop"},
      {"https://app.tivli.example/desktop", "///", "https://app.tivli.example/desktop"},
      {"https://app.tivli.example/desktop", "studio", "https://app.tivli.example/studio"},
      {"https://app.tivli.example/desktop", "/studio", "https://app.tivli.example/studio"},
      {"https://app.tivli.example/desktop", "//a/b", "https://app.tivli.example/a/b"},
      {"http://127.0.0.1:48160/", "/studio", "http://127.0.0.1:48160/studio"},
      {"http://127.0.0.1:48160/?x=1#y", "/studio", "http://127.0.0.1:48160/studio?x=1#y"},
      // A fragment or query in the path replaces the server address's own.
      {"http://127.0.0.1:48160/", "/#session=abc123", "http://127.0.0.1:48160/#session=abc123"},
      {"http://127.0.0.1:48160/?x=1#y", "/#session=abc", "http://127.0.0.1:48160/#session=abc"},
      {"http://127.0.0.1:48160/", "/studio?tab=2#z", "http://127.0.0.1:48160/studio?tab=2#z"},
      {"http://127.0.0.1:48160/", "/a b", "http://127.0.0.1:48160/a%20b"},
      // An address that does not parse falls back to text joining.
      {"not a url//", "/studio", "not a url/studio"},
      {"not a url", "", "not a url"},
  };
  for (const auto& c : cases) EXPECT_EQ(navigate_target(c.server, c.path), c.target) << c.server << " " << c.path;
}

TEST_F(WindowsTest, NavigateMainEscapesTheTargetThenShowsAndFocuses) {
  add_window("main");
  Settings s;
  // The value holds a double quote and a backslash and does not parse as an address. It is
  // therefore joined as text, and both characters must reach the load request unchanged.
  s.server_url = "not\"a\\url";
  set_settings_in_state(s);
  navigate_main(app, "/x");
  // The load comes before the window is shown, and there is no unminimize request as in show_main.
  EXPECT_EQ(shell.calls(), (Calls{"load main not\"a\\url/x", "show main", "focus main"}));
}

// The splash falls back to the local server when the configured one does not answer; from then
// on a link or menu item leads to the local server, until main is on another server or the
// configured address changes.
TEST_F(WindowsTest, NavigationFollowsTheSplashFallbackToTheLocalServer) {
  constexpr const char* kCloud = "https://cloud.example/desktop";
  constexpr const char* kLocal = "http://127.0.0.1:48160/";
  // A page of the configured server ends the fallback even when its path differs from the
  // configured one, while a page on neither server leaves it in place. In the "address changed
  // since" row the fallback belonged to kCloud, so the new address wins.
  const struct {
    const char* why;
    std::vector<std::string> loads;  // main's pages, one PageLoaded each
    const char* configured;
    bool fallback_local;
    const char* server_now;  // the configured address when the link comes
    const char* expected;
  } cases[] = {
      {"fallen back",
       {"tivli-app://localhost/index.html", "http://127.0.0.1:48160/"},
       kCloud,
       true,
       kCloud,
       "http://127.0.0.1:48160/studio"},
      {"the local server's own pages since",
       {"tivli-app://localhost/index.html", "http://127.0.0.1:48160/", "http://127.0.0.1:48160/x"},
       kCloud,
       true,
       kCloud,
       "http://127.0.0.1:48160/studio"},
      {"connected to the configured server",
       {"tivli-app://localhost/index.html", "https://cloud.example/desktop"},
       kCloud,
       true,
       kCloud,
       "https://cloud.example/studio"},
      {"back on the configured server",
       {"http://127.0.0.1:48160/", "https://cloud.example/"},
       kCloud,
       true,
       kCloud,
       "https://cloud.example/studio"},
      {"a foreign page since",
       {"http://127.0.0.1:48160/", "https://elsewhere.example/"},
       kCloud,
       true,
       kCloud,
       "http://127.0.0.1:48160/studio"},
      {"the address changed since",
       {"http://127.0.0.1:48160/"},
       kCloud,
       true,
       "https://other.example/",
       "https://other.example/studio"},
      {"falling back switched off", {"http://127.0.0.1:48160/"}, kCloud, false, kCloud, "https://cloud.example/studio"},
      {"the local server configured",
       {"http://127.0.0.1:48160/"},
       kLocal,
       true,
       kLocal,
       "http://127.0.0.1:48160/studio"},
      {"still on the splash",
       {"tivli-app://localhost/index.html"},
       kCloud,
       true,
       kCloud,
       "https://cloud.example/studio"},
  };
  for (const auto& c : cases) {
    auto& w = add_window("main");
    // All rows share one app, so a fallback remembered from an earlier row would otherwise decide
    // the next one.
    app.state().set_fell_back_from({});
    Settings s;
    s.server_url = c.configured;
    s.fallback_local = c.fallback_local;
    set_settings_in_state(s);
    for (const auto& address : c.loads) {
      // The event is built from its kind alone, so the window must already have the new address
      // when the handler runs.
      w.url = address;
      shell::WindowEvent e{shell::WindowEventKind::PageLoaded};
      handle_window_event(app, "main", e);
    }
    s.server_url = c.server_now;
    set_settings_in_state(s);
    // Drops whatever the page loads recorded, so that the first entry below comes from the
    // navigation.
    shell.clear_calls();
    navigate_main(app, "/studio");
    // Has to stop the test, because front() on an empty list is undefined.
    ASSERT_FALSE(shell.calls().empty()) << c.why;
    EXPECT_EQ(shell.calls().front(), std::string("load main ") + c.expected) << c.why;
  }
}

TEST_F(WindowsTest, WindowEvents) {
  add_window("main");
  add_window("quick");
  add_window("settings");
  const struct {
    std::string label;
    shell::WindowEventKind kind;
    bool close_to_tray;
    bool cancelled;
    Calls calls;
    // Comes last with a default, so that only the rows without a tray host need to spell it out.
    bool tray_host = true;
  } cases[] = {
      {"quick", shell::WindowEventKind::CloseRequested, true, true, {"hide quick"}},
      {"main", shell::WindowEventKind::CloseRequested, true, true, {"hide main"}},
      {"main", shell::WindowEventKind::CloseRequested, false, false, {}},
      {"settings", shell::WindowEventKind::CloseRequested, true, false, {}},
      // Nothing shows the tray icon: hidden, main would be out of reach.
      {"main", shell::WindowEventKind::CloseRequested, true, true, {"minimize main"}, false},
      {"main", shell::WindowEventKind::CloseRequested, false, false, {}, false},
      {"quick", shell::WindowEventKind::CloseRequested, true, true, {"hide quick"}, false},
      {"quick", shell::WindowEventKind::FocusLost, true, false, {"hide quick"}},
      {"main", shell::WindowEventKind::FocusLost, true, false, {}},
      {"quick", shell::WindowEventKind::FocusGained, true, false, {}},
  };
  for (const auto& c : cases) {
    Settings s;
    s.close_to_tray = c.close_to_tray;
    set_settings_in_state(s);
    shell.tray_host = c.tray_host;
    shell.clear_calls();
    // Both handlers get this same event, so a cancel from either shows in cancel_close. The exact
    // list also catches a request sent by both, such as a second "hide quick".
    shell::WindowEvent e{c.kind};
    // As the assembly routes them: to the windows' handler and the palette's.
    handle_window_event(app, c.label, e);
    handle_palette_event(app, c.label, e);
    EXPECT_EQ(e.cancel_close, c.cancelled) << c.label << " tray host " << c.tray_host;
    EXPECT_EQ(shell.calls(), c.calls) << c.label << " tray host " << c.tray_host;
  }
}

TEST_F(WindowsTest, OpenSettingsCreatesOnceThenFocuses) {
  EXPECT_TRUE(open_settings(app));
  // Refers into the map's entry, so it must not be used after the erase below.
  const auto& d = shell.windows.at("settings").desc;
  EXPECT_EQ(d.title, "Tivli Ayarları");
  EXPECT_EQ(std::make_pair(d.width, d.height), std::make_pair(560, 640));
  EXPECT_FALSE(d.resizable);
  EXPECT_TRUE(d.center);
  EXPECT_EQ(d.content.target, "settings.html");
  EXPECT_FALSE(d.persist_state);
  shell.clear_calls();
  EXPECT_TRUE(open_settings(app));
  EXPECT_EQ(shell.calls(), (Calls{"show settings", "focus settings"}));
  // clear_calls leaves the log alone, so the messages of both openings are there.
  EXPECT_EQ(log_messages(shell), (Calls{"ayarlar penceresi", "ayarlar penceresi"}));
  // With the window gone, open_settings has to create it again and so meets the error set next,
  // whose text must come back unchanged.
  shell.windows.erase("settings");
  shell.create_error = "pencere oluşturulamadı";
  EXPECT_EQ(error_of(open_settings(app)), std::optional<std::string>("pencere oluşturulamadı"));
  EXPECT_EQ(app_version(), "0.3.0");
}

}  // namespace
}  // namespace tivli::testing

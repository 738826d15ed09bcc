/*
 * Drives the whole start-up sequence against a fake shell that records each call, then compares
 * the recorded calls, windows and log lines with what is expected. A test first prepares the fake:
 * it may write settings.json into the config directory, fill launch_urls or set an error. It then
 * calls setup(app), which reads those inputs, so changes made afterwards would come too late. The
 * connecting splash page is played through on_sleep, which swaps main's address at a chosen poll.
 * Tests that need several start-ups give each its own FakeShell and App in a subdirectory of the
 * same root.
 */
#include <fstream>

#include "assembly/setup.h"
#include "fixture.h"
#include "policy/policy.h"
#include "settings/settings.h"

namespace tivli::testing {
namespace {

using Calls = std::vector<std::string>;

class SetupTest : public ::testing::Test {
 protected:
  // The bridge script gets a recognisable value before setup runs, so that a test can find it
  // again as main's init_script.
  SetupTest() : root(make_temp_dir()), shell(root), app(shell) { app.fleet_bridge_script = "/* bridge */"; }
  ~SetupTest() override {
    // Members are destroyed after this body, so the directory goes while shell and app still
    // exist. The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  // Declaration order is construction order: shell needs root, and app needs shell. Destruction
  // runs the other way round, so app is gone before the shell it refers to.
  std::filesystem::path root;
  FakeShell shell;
  App app;
};

TEST_F(SetupTest, StepsRunInOrder) {
  Settings s;
  s.server_url = "http://127.0.0.1:48160/";
  std::filesystem::create_directories(shell.config);
  std::ofstream(shell.config / "settings.json") << settings_file_text(s);
  // The counter is read directly after setup, so the test relies on the spawned task having run by
  // then.
  int tasks = 0;
  app.updates.check_task = [&](App&) { ++tasks; };

  ASSERT_TRUE(setup(app));
  EXPECT_EQ(app.state().settings(), s);
  Calls order;
  // The recorded register_shortcuts call carries its accelerators after the name. They are cut off
  // here so that the order check does not depend on the default key combinations.
  for (const auto& c : shell.calls()) {
    order.push_back(c.rfind("register_shortcuts", 0) == 0 ? "register_shortcuts" : c);
  }
  EXPECT_EQ(order,
            (Calls{"create main", "register_shortcuts", "set_app_menu", "create_tray tivli-tray", "spawn_task"}));
  EXPECT_EQ(tasks, 1);
  const auto lines = log_messages(shell);
  // One start line plus one line for each of the three default shortcuts makes four.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "başlatıldı v0.3.0 sunucu=http://127.0.0.1:48160/");
  EXPECT_EQ(lines[1], "kısayol kayıtlı: CmdOrCtrl+Shift+E");

  const auto& d = shell.windows.at("main").desc;
  EXPECT_EQ(d.title, "Tivli");
  EXPECT_EQ(d.content.target, "index.html");
  EXPECT_TRUE(d.content.app_page);
  EXPECT_EQ(std::make_pair(d.width, d.height), std::make_pair(1200, 820));
  EXPECT_EQ(d.min_size, std::make_optional(std::make_pair(900, 600)));
  EXPECT_EQ(d.init_script, "/* bridge */");
  EXPECT_TRUE(d.persist_state && d.center);
}

TEST_F(SetupTest, AutoUpdateOffStartsNoTaskAndStartupLinksWait) {
  Settings s;
  s.auto_update = false;
  std::filesystem::create_directories(shell.config);
  std::ofstream(shell.config / "settings.json") << settings_file_text(s);
  shell.launch_urls = Calls{"tivli://studio"};
  int update_checks = 0;
  app.updates.check_task = [&](App&) { ++update_checks; };
  ASSERT_TRUE(setup(app));
  EXPECT_EQ(update_checks, 0);
  // The launch link waits 1.5 s on the task pool, once main exists, and is then handled on the
  // command queue.
  const auto calls = shell.calls();
  // The neighbours of the sleep entry are checked too: spawn_task directly before it and
  // run_on_commands directly after it show that the wait itself is not on the command queue.
  const auto sleep = std::find(calls.begin(), calls.end(), "sleep_for 1.5");
  ASSERT_NE(sleep, calls.end());
  EXPECT_LT(std::find(calls.begin(), calls.end(), "create main"), sleep);
  EXPECT_EQ(*(sleep - 1), "spawn_task");
  EXPECT_EQ(*(sleep + 1), "run_on_commands");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "load main https://app.tivli.example/studio"), calls.end());
}

TEST_F(SetupTest, LaunchLinksWaitForTheSplashPageToConnect) {
  shell.launch_urls = Calls{"tivli://quick?q=Merhaba&send=1"};
  // The splash page is still connecting for three polls, then the fleet page is there.
  int polls = 0;
  // Setup also sleeps 1.5 s before it looks at launch links, so only the 0.25 s sleeps count as
  // polls. The third one changes main's address, and no fourth may follow.
  shell.on_sleep = [&](double seconds) {
    if (seconds == 0.25 && ++polls == 3) shell.windows["main"].url = "http://127.0.0.1:48160/";
  };
  ASSERT_TRUE(setup(app));
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(shell.calls_starting("deliver main").size(), 1u);
  EXPECT_NE(shell.calls_starting("deliver main")[0].find("prefill [\"Merhaba\""), std::string::npos);
}

TEST_F(SetupTest, ConfiguredServerJoinsTheFleetOriginsAtStart) {
  Settings s;
  s.server_url = "http://127.0.0.1:9000/desktop";
  std::filesystem::create_directories(shell.config);
  std::ofstream(shell.config / "settings.json") << settings_file_text(s);
  // The server address lives in policy and not in App, so it outlasts a test. It is reset here to
  // give the check below a known start, and again at the end to keep this origin from reaching
  // other tests.
  policy::set_server_address("");
  ASSERT_FALSE(policy::is_fleet_or_app_page("http://127.0.0.1:9000/"));
  ASSERT_TRUE(setup(app));
  // The setting names the page /desktop, yet the root page passes as well: what joins is the
  // origin, not the full address.
  EXPECT_TRUE(policy::is_fleet_or_app_page("http://127.0.0.1:9000/"));
  policy::set_server_address("");
}

// A link waits if its host is exactly "quick" in lower case and q has a value; neither ask nor
// send is needed, and parameter order or an extra path changes nothing. So quick?q=Merhaba waits,
// while quick?q= and quick?ask=1 do not. Of the two "+" commands listed, only the screenshot one
// waits.
TEST(SetupLinks, OnlyLinksThatHandDataToTheChatPageWait) {
  const struct {
    const char* link;
    bool waits;
  } cases[] = {
      {"tivli://quick?q=Merhaba&ask=1", true},
      {"tivli://quick?q=Merhaba", true},
      {"tivli://quick?q=Merhaba+d%C3%BCnya&send=1", true},
      {"tivli://quick/x?ask=1&q=a#frag", true},
      {"tivli://quick?q=", false},
      {"tivli://quick?ask=1", false},
      {"tivli://quick", false},
      {"tivli://settings", false},
      {"tivli://settings?q=x", false},
      {"tivli://Quick?q=x", false},
      {"tivli://open?path=/studio", false},
      {"tivli://studio?q=x", false},
      {"tivli:quick?q=x", false},
      {"+screenshot", true},
      {"tivli://screenshot", false},
      {"+toggle", false},
  };
  for (const auto& c : cases) EXPECT_EQ(link_needs_chat_page(c.link), c.waits) << c.link;
}

// Launch links while the splash page is still connecting: what needs no chat page is handled
// at once, in order; a hand-over waits, and all waits together stop after 30 s.
TEST_F(SetupTest, LaunchLinksWithoutChatDataDoNotWait) {
  shell.launch_urls = Calls{"tivli://settings", "tivli://quick", "tivli://quick?q=a&send=1",
                            "tivli://open?path=/studio", "tivli://quick?q=b&ask=1"};
  ASSERT_TRUE(setup(app));
  const auto calls = shell.calls();
  auto at = [&](const std::string& prefix) {
    return std::find_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  };
  const auto first_poll = std::find(calls.begin(), calls.end(), "sleep_for 0.25");
  ASSERT_NE(first_poll, calls.end());
  EXPECT_LT(at("create settings"), first_poll);
  EXPECT_LT(at("create quick"), first_poll);
  // The hand-over came after the wait, the navigation after it (order kept), the palette's
  // question after that without a second 30 s wait.
  EXPECT_GT(at("deliver main prefill [\"a\""), first_poll);
  EXPECT_GT(at("load main"), at("deliver main prefill"));
  // Main's address never changes in this test, so the wait runs to its limit: 30 s / 0.25 s = 120
  // polls. If each of the two hand-overs had its own limit, there would be 240.
  EXPECT_EQ(std::count(shell.sleeps.begin(), shell.sleeps.end(), 0.25), 120);
}

TEST_F(SetupTest, NoLinkWaitsOnceTheSplashPageGaveUp) {
  shell.launch_urls = Calls{"tivli://quick?q=a&send=1", "tivli://quick?q=b&send=1"};
  // Connecting for two polls, then the failure panel.
  int polls = 0;
  shell.on_sleep = [&](double seconds) {
    // The failure panel ends the wait at poll two. Both links are then delivered, and the count
    // staying at two shows that the second link did not start polling again.
    if (seconds == 0.25 && ++polls == 2) shell.windows["main"].url = "tivli-app://localhost/index.html#unreachable";
  };
  ASSERT_TRUE(setup(app));
  EXPECT_EQ(polls, 2);
  EXPECT_EQ(shell.calls_starting("deliver main").size(), 2u);

  // Only that fragment marks the failure panel: an empty one is still connecting.
  FakeShell s2(root / "2");
  App a2(s2);
  s2.launch_urls = Calls{"tivli://quick?q=a&send=1"};
  int polls2 = 0;
  s2.on_sleep = [&](double seconds) {
    if (seconds != 0.25) return;
    ++polls2;
    // Polls one and two leave a bare "#", which must not end the wait; poll three sets the real
    // marker, hence the expected count of three.
    s2.windows["main"].url =
        polls2 < 3 ? "tivli-app://localhost/index.html#" : "tivli-app://localhost/index.html#unreachable";
  };
  ASSERT_TRUE(setup(a2));
  EXPECT_EQ(polls2, 3);
}

// Each failure gets a fresh shell and app so that nothing carries over from the one before. Errors
// from the shell come back from setup with their text unchanged.
TEST_F(SetupTest, FailuresAbortStartUp) {
  shell.create_error = "pencere yok";
  EXPECT_EQ(error_of(setup(app)), std::optional<std::string>("pencere yok"));
  FakeShell s2(root / "2");
  App a2(s2);
  s2.menu_error = "menü bozuk";
  EXPECT_EQ(error_of(setup(a2)), std::optional<std::string>("menü bozuk"));
  FakeShell s3(root / "3");
  App a3(s3);
  s3.icon = false;
  EXPECT_EQ(error_of(setup(a3)), std::optional<std::string>("uygulama ikonu bulunamadı"));
}

TEST_F(SetupTest, SecondInstanceBringsMainForward) {
  // Before setup there is no main window, and a second launch must then make no shell request at
  // all.
  on_second_instance(app);
  EXPECT_TRUE(shell.calls().empty());
  ASSERT_TRUE(setup(app));
  shell.clear_calls();
  on_second_instance(app);
  EXPECT_EQ(shell.calls(), (Calls{"show main", "focus main", "unminimize main"}));
}

// A main window saved as hidden starts visible where nothing shows the tray icon; with a tray,
// and when it was saved visible, setup leaves it as the shell made it.
TEST_F(SetupTest, SavedHiddenMainStartsVisibleOnlyWithoutATray) {
  const struct {
    bool tray_host;
    bool saved_hidden;
    bool visible;
  } cases[] = {{true, true, false}, {false, true, true}, {false, false, true}, {true, false, true}};
  for (const auto& c : cases) {
    // The two flags form the directory name, such as case-10, so no pass reads files left by
    // another.
    FakeShell sh(root / ("case-" + std::to_string(c.tray_host) + std::to_string(c.saved_hidden)));
    sh.tray_host = c.tray_host;
    if (c.saved_hidden) sh.saved_hidden.insert("main");
    App a(sh);
    // Default settings start an update check, so an empty one takes its place.
    a.updates.check_task = [](App&) {};
    ASSERT_TRUE(setup(a));
    EXPECT_EQ(sh.windows.at("main").visible, c.visible) << "tray " << c.tray_host << " hidden " << c.saved_hidden;
    // Threads are joined while a and sh are still in scope, as both end with this pass.
    sh.join_threads();
  }
}

}  // namespace
}  // namespace tivli::testing

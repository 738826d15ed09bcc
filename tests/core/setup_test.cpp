#include <fstream>

#include "app/setup.h"
#include "fixture.h"
#include "settings/settings.h"

namespace tivli::testing {
namespace {

using Calls = std::vector<std::string>;

class SetupTest : public ::testing::Test {
 protected:
  SetupTest() : root(make_temp_dir()), shell(root), app(shell) { app.fleet_bridge_script = "/* bridge */"; }
  ~SetupTest() override {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path root;
  FakeShell shell;
  App app;
};

TEST_F(SetupTest, StepsRunInOrder) {
  Settings s;
  s.server_url = "http://127.0.0.1:48160/";
  std::filesystem::create_directories(shell.config);
  std::ofstream(shell.config / "settings.json") << settings_file_text(s);
  int tasks = 0;
  app.updates.check_task = [&](App&) { ++tasks; };

  ASSERT_FALSE(setup(app));
  EXPECT_EQ(app.state().settings(), s);
  Calls order;
  for (const auto& c : shell.calls()) {
    if (c.rfind("register_shortcut", 0) == 0) continue;
    order.push_back(c);
  }
  EXPECT_EQ(order, (Calls{"create main", "unregister_all_shortcuts", "set_app_menu", "create_tray tivli-tray", "spawn_task"}));
  EXPECT_EQ(tasks, 1);
  const auto lines = log_messages(shell);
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
  ASSERT_FALSE(setup(app));
  EXPECT_TRUE(shell.calls_starting("spawn_task").empty());
  // The launch link is handled on its own thread after 1.5 s, once main exists.
  const auto calls = shell.calls();
  const auto sleep = std::find(calls.begin(), calls.end(), "sleep_for 1.5");
  ASSERT_NE(sleep, calls.end());
  EXPECT_LT(std::find(calls.begin(), calls.end(), "create main"), sleep);
  EXPECT_EQ(*(sleep - 1), "spawn_thread");
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      "eval main window.location.assign(\"https://app.tivli.example/studio\")"),
            calls.end());
}

TEST_F(SetupTest, LaunchLinksWaitForTheSplashPageToConnect) {
  shell.launch_urls = Calls{"tivli://quick?q=Merhaba&send=1"};
  // The splash page is still connecting for three polls, then the fleet page is there.
  int polls = 0;
  shell.on_sleep = [&](double seconds) {
    if (seconds == 0.25 && ++polls == 3) shell.windows["main"].url = "http://127.0.0.1:48160/";
  };
  ASSERT_FALSE(setup(app));
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(shell.calls_starting("eval main").size(), 1u);
  EXPECT_NE(shell.calls_starting("eval main")[0].find("prefill(\"Merhaba\", true)"), std::string::npos);

  // A splash page that never connects holds the link for 30 s at most.
  FakeShell s2(root / "2");
  App a2(s2);
  s2.launch_urls = Calls{"tivli://studio"};
  ASSERT_FALSE(setup(a2));
  EXPECT_EQ(std::count(s2.sleeps.begin(), s2.sleeps.end(), 0.25), 120);
  EXPECT_EQ(s2.calls_starting("eval main").size(), 1u);
}

TEST_F(SetupTest, FailuresAbortStartUp) {
  shell.create_error = "pencere yok";
  EXPECT_EQ(setup(app), std::optional<std::string>("pencere yok"));
  FakeShell s2(root / "2");
  App a2(s2);
  s2.menu_error = "menü bozuk";
  EXPECT_EQ(setup(a2), std::optional<std::string>("menü bozuk"));
  FakeShell s3(root / "3");
  App a3(s3);
  s3.icon = false;
  EXPECT_EQ(setup(a3), std::optional<std::string>("uygulama ikonu bulunamadı"));
}

TEST_F(SetupTest, SecondInstanceBringsMainForward) {
  on_second_instance(app);
  EXPECT_TRUE(shell.calls().empty());
  ASSERT_FALSE(setup(app));
  shell.clear_calls();
  on_second_instance(app);
  EXPECT_EQ(shell.calls(), (Calls{"show main", "focus main", "unminimize main"}));
}

}  // namespace
}  // namespace tivli::testing

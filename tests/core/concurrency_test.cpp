// Races the shared state the way the running application does: page commands on the main thread,
// shortcut and screenshot threads, the task pool and launch links, all at once. Run under TSan.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "badge/badge.h"
#include "commands/commands.h"
#include "deeplink/deeplink.h"
#include "fixture.h"
#include "quick/quick.h"
#include "settings/settings.h"
#include "shortcuts/shortcuts.h"

namespace tivli::testing {
namespace {

class ConcurrencyTest : public CoreTest {
 protected:
  ConcurrencyTest() {
    shell.real_threads = true;
    add_window("main");
    add_window("quick", "tivli-app://localhost/quick.html");
  }
  Answer call(std::string_view name, nlohmann::json args) {
    Answer out = no_value();
    Payload p;
    p.args = std::move(args);
    dispatch(app, name, p, [&](const Answer& o) { out = o; });
    return out;
  }
};

TEST_F(ConcurrencyTest, SettingsSavedWhileEveryoneReadsThem) {
  constexpr int kRounds = 200;
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      // Bounded: every shortcut press starts a thread of its own.
      for (int k = 0; k < 200 && !stop; ++k) {
        const auto s = app.state().settings();
        const auto url = app.state().server_url();
        ASSERT_FALSE(url.empty());
        (void)s;
        shortcuts::handle_shortcut(app, *shortcuts::parse_accelerator("Ctrl+Shift+E", shortcuts::Use::Global),
                                   shell::ShortcutState::Pressed);
        set_badge(app, 3);
      }
    });
  }
  std::thread writer([&] {
    for (int i = 0; i < kRounds; ++i) {
      Settings s;
      s.server_url = i % 2 ? "http://127.0.0.1:48160/" : "https://app.tivli.example/desktop";
      s.badge = i % 3;
      ASSERT_TRUE(set_settings(app, s).ok());
    }
  });
  writer.join();
  stop = true;
  for (auto& r : readers) r.join();
  shell.join_threads();
  // The file holds one whole record, the last one saved.
  EXPECT_EQ(load_settings(app), app.state().settings());
}

TEST_F(ConcurrencyTest, CommandsLinksAndTasksAtOnce) {
  std::vector<std::thread> ts;
  ts.emplace_back([&] {
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(call("set_settings", {{"settings", {{"badge", i % 2 == 0}}}}).ok());
  });
  ts.emplace_back([&] {
    for (int i = 0; i < 200; ++i) handle_deep_link(app, {"tivli://quick?q=soru" + std::to_string(i) + "&ask=1"});
  });
  ts.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      (void)call("quick_pending", {});
      (void)call("get_settings", {});
      Payload none;
      dispatch(app, "check_update", none, [](const Answer& o) { EXPECT_FALSE(o.ok()); });
      (void)call("quick_ask", {{"text", "x"}, {"id", i}});
      (void)call("screenshot_to_chat", {});
    }
  });
  for (auto& t : ts) t.join();
  shell.join_threads();
}

}  // namespace
}  // namespace tivli::testing

// The toolkit-free desktop pieces: what a notification server and a dock receive, the hand-off
// to the main thread, and launches reaching the running instance.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/badge.h"
#include "platform/instance_lock.h"
#include "platform/main_thread.h"
#include "platform/notify.h"

namespace tivli::platform {
namespace {

TEST(NotificationBody, MarkupIsShownAsWritten) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Proje teslim edildi: çiğdem", "Proje teslim edildi: çiğdem"},
      {"<b>kalın</b> & <i>eğik</i>", "&lt;b&gt;kalın&lt;/b&gt; &amp; &lt;i&gt;eğik&lt;/i&gt;"},
      {"<a href=\"https://x.example/\">tıkla</a>", "&lt;a href=&quot;https://x.example/&quot;&gt;tıkla&lt;/a&gt;"},
      {"<img src='x'/>", "&lt;img src=&apos;x&apos;/&gt;"},
      {"&amp; already", "&amp;amp; already"},
      {"kırık \xff bayt", "kırık \xef\xbf\xbd bayt"},  // invalid UTF-8: the replacement character
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(notification_body(c.in), c.out) << c.in;
}

TEST(BadgeCount, OnlyAWholePositiveNumberShows) {
  const struct {
    std::optional<std::string> label;
    BadgeCount want;
  } cases[] = {
      {"3", {3, true}},           {"120", {120, true}},   {"0", {0, false}},    {"-2", {-2, false}}, {"", {0, false}},
      {std::nullopt, {0, false}}, {"3 yeni", {0, false}}, {"yeni", {0, false}}, {"4.5", {0, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(badge_count(c.label), c.want) << c.label.value_or("(none)");
}

// Runs the default main context until `done` holds; other threads wake it when they change it.
template <class F>
void iterate_until(F done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

TEST(MainThread, WorkReachesTheMainThreadFromAnywhere) {
  mark_main_thread();
  const auto main_id = std::this_thread::get_id();

  // On the main thread: post runs at once, queue runs only from the loop.
  bool posted = false, queued = false;
  post_main([&] { posted = true; });
  EXPECT_TRUE(posted);
  queue_main([&] { queued = true; });
  EXPECT_FALSE(queued);
  iterate_until([&] { return queued; });

  // A query from the main thread answers directly instead of waiting for itself.
  EXPECT_EQ(call_main<int>([] { return 7; }), std::optional<int>(7));

  // From another thread: the work runs on the main thread and the answer comes back.
  std::atomic<bool> finished{false};
  std::optional<bool> ran_on_main;
  std::thread worker([&] {
    ran_on_main = call_main<bool>([&] { return std::this_thread::get_id() == main_id; });
    finished = true;
    g_main_context_wakeup(nullptr);
  });
  iterate_until([&] { return finished.load(); });
  worker.join();
  EXPECT_EQ(ran_on_main, std::optional<bool>(true));
}

// Once the loop is gone, a waiting caller gives up instead of hanging and queued work is dropped
// (in a child process: the stop cannot be undone).
TEST(MainThreadDeathTest, AfterTheLoopStopsCallersGiveUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        mark_main_thread();
        mark_main_loop_stopped();
        bool ran = false;
        queue_main([&] { ran = true; });
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::optional<int> answer = 1;
        std::thread worker([&] { answer = call_main<int>([] { return 2; }); });
        worker.join();
        std::exit(!ran && !answer ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(InstanceLock, ALaterLaunchHandsItsArgumentsToTheRunningOne) {
  mark_main_thread();
  char tmpl[] = "/tmp/tivli-platform-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path runtime = tmpl;
  ::chmod(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  InstanceLock running;
  ASSERT_TRUE(running.acquire());
  std::optional<std::vector<std::string>> received;
  std::string token;
  bool on_main = false;
  ASSERT_TRUE(running.listen([&](instance::Launch launch) {
    on_main = on_main_thread();
    received = std::move(launch.args);
    token = std::move(launch.activation_token);
  }));

  InstanceLock later;
  EXPECT_FALSE(later.acquire());
  const std::vector<std::string> args{"--settings", "tivli://show", "çift kelime"};
  // The launcher's token for raising the window goes along.
  ::unsetenv("XDG_ACTIVATION_TOKEN");
  ::setenv("DESKTOP_STARTUP_ID", "host-1-2_TIME42", 1);
  std::atomic<bool> forwarded{false};
  Result<void> handed = fail("not yet");
  std::thread launch([&] {
    handed = later.forward(args);
    forwarded = true;
    g_main_context_wakeup(nullptr);
  });
  iterate_until([&] { return forwarded.load() && received.has_value(); });
  launch.join();
  EXPECT_TRUE(handed.ok()) << handed.error();
  EXPECT_EQ(received, std::optional<std::vector<std::string>>(args));
  EXPECT_EQ(token, "host-1-2_TIME42");
  ::unsetenv("DESKTOP_STARTUP_ID");
  EXPECT_TRUE(on_main);

  running.release();
  std::error_code ec;
  std::filesystem::remove_all(runtime, ec);
}

}  // namespace
}  // namespace tivli::platform

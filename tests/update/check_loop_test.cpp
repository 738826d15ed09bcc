// The periodic update check against a loopback update server that answers "no update", on a real
// task pool: the loop checks, waits and checks again, and once the pool stops (the application
// quits) it ends in its wait and the server hears nothing more from it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "config/manifest.h"
#include "core/fixture.h"
#include "exec/executors.h"
#include "update/flow.h"
#include "update/http.h"
#include "update/test_server.h"

namespace tivli::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kEndpoint = "/updates/latest.json";
// The task's waits (8 s, then 6 hours) shortened so that a few rounds take a fraction of a second.
constexpr double kTimeScale = 1.0 / 100000;

class CheckLoopTest : public CoreTest {
 protected:
  update::UpdaterFactory factory(const update::testing::TestServer& server) {
    const std::string url = server.url(kEndpoint);
    return [url]() {
      update::UpdaterConfig c;
      c.endpoints = {url};
      c.public_key = config::kUpdatePublicKey;
      c.current_version = "0.3.0";
      c.identifier = config::kIdentifier;
      c.allow_insecure_http_for_tests = true;
      return update::make_updater(std::move(c));
    };
  }

  // The fake shell's waits become the pool's own, scaled; a wait the pool cuts short answers
  // false, as the application's does.
  void wait_on(exec::TaskPool& pool) {
    shell.on_sleep = [this, &pool](double s) {
      if (!pool.sleep_for(s * kTimeScale)) shell.stopping = true;
    };
  }

  template <typename F>
  static bool eventually(F&& f, std::chrono::milliseconds limit = 10s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (f()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return f();
  }
};

TEST_F(CheckLoopTest, StoppedLoopSendsNoFurtherRequest) {
  update::testing::TestServer server;
  server.route(kEndpoint, {204, "", {}});
  exec::TaskPool pool(2);
  wait_on(pool);
  pool.push([this, f = factory(server)] { update::update_check_task(app, f); });

  ASSERT_TRUE(eventually([&] { return server.requests().size() >= 3; })) << "the loop checks again after each wait";
  const auto t0 = Clock::now();
  pool.stop();
  const auto stop_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  const auto asked = server.requests().size();
  std::this_thread::sleep_for(3 * std::chrono::duration<double>(update::kCheckInterval * kTimeScale));

  EXPECT_LT(stop_ms, 500) << "stopping waits for the loop only as long as a loopback check takes";
  EXPECT_EQ(server.requests().size(), asked) << "no request after the stop";
  // One line per check, one wait before the first and after each: the loop never spun.
  const auto lines = log_messages(shell);
  EXPECT_EQ(lines.size(), asked);
  for (const auto& l : lines) EXPECT_EQ(l, "güncelleme denetimi: güncel");
  EXPECT_EQ(shell.calls_starting("sleep_for").size(), asked + 1);
}

// A check in flight when the application quits ends at once; nothing later reaches the server.
// In a child process: the abort is for the whole process. A fresh one (started again, not only
// forked): the HTTP library's threads from earlier tests do not survive a fork.
TEST_F(CheckLoopTest, QuitEndsTheCheckInFlightAndTheLoop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Answers far later than a quit may take, far sooner than the request's own limit.
        update::testing::TestServer server;
        server.route(kEndpoint, {200, R"({"version":"0.3.0"})", {}, 3000});
        exec::TaskPool pool(2);
        wait_on(pool);
        const auto f = factory(server);
        pool.push([this, f] { update::update_check_task(app, f); });
        bool ok = eventually([&] { return server.requests().size() == 1; });
        std::this_thread::sleep_for(100ms);  // the request is waiting for the answer

        const auto t0 = Clock::now();
        update::abort_transfers();
        pool.stop();
        const auto stop_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        // A check that starts now (a menu check, a page's check_update) is refused before the network.
        update::update_flow(app, f);
        std::this_thread::sleep_for(100ms);

        const auto lines = log_messages(shell);
        const std::string aborted = "güncelleme denetimi: HATA güncelleme isteği uygulama kapanırken durduruldu";
        if (stop_ms >= 300) ok = (std::fprintf(stderr, "the stop took %lld ms\n", (long long)stop_ms), false);
        if (server.requests().size() != 1)
          ok = (std::fprintf(stderr, "%zu requests\n", server.requests().size()), false);
        if (lines != std::vector<std::string>{aborted, aborted})
          ok = (std::fprintf(stderr, "%zu log lines, first: %s\n", lines.size(), lines.empty() ? "" : lines[0].c_str()),
                false);
        std::fflush(stderr);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tivli::testing

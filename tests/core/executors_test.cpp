// The command queue and the task pool: order, one job at a time, and a stop that leaves no
// thread behind.
#include "exec/executors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

namespace tivli::exec {
namespace {

TEST(SerialQueueTest, RunsJobsOneAtATimeInArrivalOrder) {
  SerialQueue q;
  std::mutex m;
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::promise<void> done;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(q.push([&, i] {
      if (inside.fetch_add(1) != 0) overlapped = true;
      {
        std::lock_guard lock(m);
        order.push_back(i);
      }
      inside.fetch_sub(1);
      if (i == 199) done.set_value();
    }));
  }
  done.get_future().wait();
  EXPECT_FALSE(overlapped);
  std::vector<int> expected(200);
  for (int i = 0; i < 200; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

// A job that queues another never waits for it: the second runs after the first returns.
TEST(SerialQueueTest, AJobQueuesAnotherWithoutWaitingForIt) {
  SerialQueue q;
  std::promise<std::vector<std::string>> result;
  auto steps = std::make_shared<std::vector<std::string>>();
  q.push([&, steps] {
    EXPECT_TRUE(q.on_queue());
    q.push([&, steps] {
      steps->push_back("second");
      result.set_value(*steps);
    });
    steps->push_back("first done");
  });
  EXPECT_FALSE(q.on_queue());
  EXPECT_EQ(result.get_future().get(), (std::vector<std::string>{"first done", "second"}));
}

// Stop lets the running job finish, drops the queued ones and refuses new ones.
TEST(SerialQueueTest, StopFinishesTheRunningJobAndDropsTheRest) {
  SerialQueue q;
  std::promise<void> started, release;
  auto release_f = release.get_future().share();
  std::atomic<int> ran{0};
  q.push([&] {
    started.set_value();
    release_f.wait();
    ++ran;
  });
  for (int i = 0; i < 5; ++i) q.push([&] { ran += 100; });
  started.get_future().wait();
  std::thread stopper([&] { q.stop(); });
  // Once the queue refuses jobs, stop has dropped the queued ones and waits for the running one.
  while (q.push([] {})) std::this_thread::yield();
  release.set_value();
  stopper.join();
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(q.push([&] { ran += 1000; }));
  q.stop();  // again: nothing left to do
  EXPECT_EQ(ran, 1);
}

// A job may stop its own queue (a quit handled on it) without waiting for itself.
TEST(SerialQueueTest, StopFromTheQueueItselfDoesNotWaitForItself) {
  SerialQueue q;
  std::promise<bool> pushed_after;
  q.push([&] {
    q.stop();
    pushed_after.set_value(q.push([] {}));
  });
  EXPECT_FALSE(pushed_after.get_future().get());
}

// A sleeping task hands its place over: with one worker, another task runs during the sleep.
// Stop wakes the sleeper, which sees that the pool stops.
TEST(TaskPoolTest, SleepersFreeTheirWorkerAndWakeOnStop) {
  TaskPool pool(1);
  std::promise<void> sleeping, other_ran;
  std::promise<bool> saw_stop, slept_whole;
  pool.push([&] {
    sleeping.set_value();
    slept_whole.set_value(pool.sleep_for(3600));
    saw_stop.set_value(pool.stopping());
  });
  sleeping.get_future().wait();
  pool.push([&] { other_ran.set_value(); });
  other_ran.get_future().wait();
  pool.stop();
  EXPECT_TRUE(saw_stop.get_future().get());
  EXPECT_FALSE(slept_whole.get_future().get()) << "a wait cut short says so";
  EXPECT_FALSE(pool.push([] {}));
}

// A wait that ran its time says so; once the pool has stopped every wait ends at once and says
// it was cut short, so a loop of waits ends instead of spinning while stop() waits for it.
TEST(TaskPoolTest, SleepTellsWhetherItRanItsTime) {
  TaskPool pool(1);
  std::promise<bool> whole;
  pool.push([&] { whole.set_value(pool.sleep_for(0.01)); });
  EXPECT_TRUE(whole.get_future().get());
  EXPECT_TRUE(pool.sleep_for(0.001)) << "outside the pool too";
  pool.stop();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(pool.sleep_for(3600));
  EXPECT_FALSE(pool.sleep_for(0));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST(TaskPoolTest, StopWaitsForRunningTasksAndDropsQueuedOnes) {
  std::atomic<int> ran{0};
  {
    TaskPool pool(2);
    std::promise<void> a, b, release;
    auto release_f = release.get_future().share();
    pool.push([&] {
      a.set_value();
      release_f.wait();
      ++ran;
    });
    pool.push([&] {
      b.set_value();
      release_f.wait();
      ++ran;
    });
    a.get_future().wait();
    b.get_future().wait();
    for (int i = 0; i < 5; ++i) pool.push([&] { ran += 100; });
    std::thread stopper([&] { pool.stop(); });
    while (pool.push([] {})) std::this_thread::yield();
    release.set_value();
    stopper.join();
    EXPECT_EQ(ran, 2);
  }  // the destructor stops again: already done
  EXPECT_EQ(ran, 2);
}

// Many short sleeps grow and shrink the pool; every task still runs and stop joins them all.
TEST(TaskPoolTest, GrowsAndShrinksAroundSleeps) {
  TaskPool pool(2);
  std::atomic<int> done{0};
  std::promise<void> all;
  for (int i = 0; i < 40; ++i)
    pool.push([&] {
      pool.sleep_for(0.001);
      if (++done == 40) all.set_value();
    });
  all.get_future().wait();
  pool.stop();
  EXPECT_EQ(done, 40);
}

// Sleeping outside the pool is a plain sleep, cut short once the pool stops.
TEST(TaskPoolTest, SleepOutsideThePoolEndsOnStop) {
  TaskPool pool(1);
  std::promise<void> entered;
  std::thread outsider([&] {
    entered.set_value();
    pool.sleep_for(3600);
  });
  entered.get_future().wait();
  pool.stop();
  outsider.join();
  SUCCEED();
}

}  // namespace
}  // namespace tivli::exec

// The serial command thread and the task pool.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tivli::gtkshell {

// One thread that runs page commands one at a time, in arrival order.
class SerialQueue {
 public:
  SerialQueue();
  ~SerialQueue();
  void push(std::function<void()> job);

 private:
  void loop();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::atomic<size_t> queued_{0};
  bool stop_ = false;
  std::thread thread_;
};

// A small pool for tasks. A task that sleeps (sleep_for) hands its place to a new worker, so
// long waits never occupy the pool: at least `base` workers are always free to run tasks.
class TaskPool {
 public:
  explicit TaskPool(int base);
  void push(std::function<void()> job);
  // Sleeps on the calling thread; when that thread is a pool worker, the pool grows meanwhile.
  void sleep_for(double seconds);

 private:
  void start_worker();
  void worker();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  int base_;
  int awake_ = 0;  // workers not inside sleep_for
  int idle_ = 0;
};

}  // namespace tivli::gtkshell

// The named executors the core runs on besides the toolkit's main thread: the serial command
// queue and the task pool. Both stop explicitly (queued jobs dropped, the running ones awaited,
// threads joined), so nothing of theirs outlives the application they serve.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace tivli::exec {

// One thread that runs jobs one at a time, in arrival order: page commands, shortcuts, menu
// items and links, so two actions never interleave on the shared windows.
class SerialQueue {
 public:
  SerialQueue();
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // False once stopped: the job is dropped. Never waits, so a job may queue another.
  bool push(std::function<void()> job);
  // Is the calling thread this queue's own?
  bool on_queue() const;
  // Drops what is queued, lets the running job finish and joins the thread. Idempotent. From
  // the queue's own thread it only drops and refuses further jobs (a thread cannot join itself).
  void stop();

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
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // False once stopped: the job is dropped.
  bool push(std::function<void()> job);
  // Sleeps on the calling thread; when that thread is a pool worker, the pool grows meanwhile.
  // False when the pool stopped before the time was up (at once once stopped): the caller's
  // loop ends there, or it would spin through every later wait while stop() waits for it.
  bool sleep_for(double seconds);
  bool stopping() const;
  // Drops what is queued, wakes the sleepers, waits for the running tasks and joins every
  // worker. Idempotent; not from a worker of this pool.
  void stop();

 private:
  void start_worker();  // mutex_ held
  void worker();
  mutable std::mutex mutex_;
  std::condition_variable cv_;        // jobs, retirement, stop
  std::condition_variable sleepers_;  // stop wakes those inside sleep_for
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> workers_;
  std::vector<std::thread::id> retired_;  // finished workers, joined at the next start or at stop
  int base_;
  int awake_ = 0;  // workers not inside sleep_for
  bool stop_ = false;
};

}  // namespace tivli::exec

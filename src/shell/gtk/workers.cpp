/*
 * Runs queued jobs off the calling thread in two ways: one thread that takes them strictly in
 * order, and a pool that grows while its own workers sleep. In both, push adds a job under the
 * mutex and signals the condition variable; a worker takes it out under the lock but runs it
 * unlocked, so a job may itself push more work.
 */
#include "shell/gtk/workers.h"

#include <chrono>

namespace tivli::gtkshell {

SerialQueue::SerialQueue() : thread_([this] { loop(); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.detach();
}

void SerialQueue::push(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    ++queued_;
  }
  cv_.notify_one();
}

void SerialQueue::loop() {
  for (;;) {
    // Pages tend to call in bursts (one call after another's answer): stay awake a moment after
    // each command so the next one does not pay for a thread wake-up.
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
    // Reads the atomic count, which changes together with jobs_ under the mutex, so spinning takes
    // no lock.
    while (queued_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      --queued_;
    }
    job();
  }
}

namespace {
thread_local bool t_pool_worker = false;
}

TaskPool::TaskPool(int base) : base_(base) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < base_; ++i) start_worker();
}

// The caller holds mutex_. The worker counts as awake before its thread runs, so the next sleeper
// already sees it.
void TaskPool::start_worker() {
  ++awake_;
  std::thread([this] { worker(); }).detach();
}

void TaskPool::push(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void TaskPool::worker() {
  t_pool_worker = true;
  std::unique_lock lock(mutex_);
  for (;;) {
    // A worker started while another slept retires once the sleeper is back.
    if (awake_ > base_) {
      --awake_;
      return;
    }
    if (jobs_.empty()) {
      ++idle_;
      cv_.wait(lock, [this] { return !jobs_.empty() || awake_ > base_; });
      --idle_;
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

void TaskPool::sleep_for(double seconds) {
  auto duration = std::chrono::duration<double>(seconds < 0 ? 0 : seconds);
  if (!t_pool_worker) {
    std::this_thread::sleep_for(duration);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    --awake_;
    // With base_ 2, one sleeper leaves 1 awake and a worker starts; when the sleeper returns the
    // count is 3, and the next worker between jobs retires.
    if (awake_ < base_) start_worker();
  }
  std::this_thread::sleep_for(duration);
  {
    std::lock_guard lock(mutex_);
    ++awake_;
  }
  cv_.notify_all();
}

}  // namespace tivli::gtkshell

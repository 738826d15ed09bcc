#include "exec/executors.h"

#include <algorithm>
#include <chrono>

namespace tivli::exec {

SerialQueue::SerialQueue() : thread_([this] { loop(); }) {}

SerialQueue::~SerialQueue() { stop(); }

bool SerialQueue::push(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return false;
    jobs_.push_back(std::move(job));
    ++queued_;
  }
  cv_.notify_one();
  return true;
}

bool SerialQueue::on_queue() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialQueue::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    dropped.swap(jobs_);
    queued_ = 0;
  }
  cv_.notify_all();
  // Destroyed outside the lock: a job's captures may hold things whose destructors queue work.
  dropped.clear();
  if (!on_queue() && thread_.joinable()) thread_.join();
}

void SerialQueue::loop() {
  for (;;) {
    // Pages tend to call in bursts (one call after another's answer): stay awake a moment after
    // each command so the next one does not pay for a thread wake-up.
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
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
thread_local const TaskPool* t_pool = nullptr;
}

TaskPool::TaskPool(int base) : base_(base) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < base_; ++i) start_worker();
}

TaskPool::~TaskPool() { stop(); }

void TaskPool::start_worker() {
  // Workers that retired meanwhile have returned from worker(): joining them is immediate.
  for (auto id : retired_) {
    auto it = std::find_if(workers_.begin(), workers_.end(), [id](const std::thread& t) { return t.get_id() == id; });
    if (it != workers_.end()) {
      it->join();
      workers_.erase(it);
    }
  }
  retired_.clear();
  ++awake_;
  workers_.emplace_back([this] { worker(); });
}

bool TaskPool::push(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return false;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

bool TaskPool::stopping() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

void TaskPool::worker() {
  t_pool = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    // A worker started while another slept retires once the sleeper is back.
    if (stop_ || awake_ > base_) {
      --awake_;
      retired_.push_back(std::this_thread::get_id());
      return;
    }
    if (jobs_.empty()) {
      cv_.wait(lock, [this] { return stop_ || !jobs_.empty() || awake_ > base_; });
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // its captures go before the next wait
    lock.lock();
  }
}

bool TaskPool::sleep_for(double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
  std::unique_lock lock(mutex_);
  const bool worker = t_pool == this;
  if (worker) {
    --awake_;
    if (awake_ < base_ && !stop_) start_worker();
  }
  const bool stopped = sleepers_.wait_until(lock, until, [this] { return stop_; });
  if (worker) {
    ++awake_;
    lock.unlock();
    cv_.notify_all();
  }
  return !stopped;
}

void TaskPool::stop() {
  std::deque<std::function<void()>> dropped;
  std::list<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    dropped.swap(jobs_);
  }
  cv_.notify_all();
  sleepers_.notify_all();
  dropped.clear();
  // Workers only retire once stop_ is set, and none starts after it: the list is final once
  // every worker has seen it; taking it under the lock and joining outside lets them finish.
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
    retired_.clear();
  }
  for (auto& t : workers)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

}  // namespace tivli::exec

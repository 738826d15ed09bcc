// Getting work onto the main thread (the one running the default GLib main context) from anywhere.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace tivli::platform {

// Records the calling thread as the GTK main thread. Called once, before the loop runs.
void mark_main_thread();
bool on_main_thread();

// Set once the main loop is gone: waiting callers give up instead of hanging.
void mark_main_loop_stopped();
bool main_loop_stopped();

// Fire-and-forget: runs `fn` on the main thread (directly when already there).
void post_main(std::function<void()> fn);

// Always queued, even from the main thread (for work that must not re-enter a signal handler).
void queue_main(std::function<void()> fn);

// Runs `fn` on the main thread and waits for its result. On the main thread it runs directly,
// so a query never deadlocks. nullopt when the loop stopped before answering.
template <typename T>
std::optional<T> call_main(std::function<T()> fn) {
  if (on_main_thread()) return fn();
  if (main_loop_stopped()) return std::nullopt;
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  queue_main([promise, fn = std::move(fn)]() { promise->set_value(fn()); });
  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (main_loop_stopped()) return std::nullopt;
  }
  return future.get();
}

}  // namespace tivli::platform

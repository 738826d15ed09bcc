// What the bridge needs from the toolkit: its two executors, a window's committed address and the
// evaluation of the bridge's scripts there, and the toolkit operations pages may ask for. A
// second shell implements this and nothing else of the bridge.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace tivli::bridge {

// One call of a bridge function: a body that stays the same all session, and this call's data as
// named text arguments. The engine keeps compiled code for each distinct script text it is given
// (thousands of them), so data in the text would be kept with every answer.
struct ScriptCall {
  std::string body;
  std::vector<std::pair<std::string, std::string>> args;
};

class Port {
 public:
  virtual ~Port() = default;

  // Executors: the toolkit's main thread, and the serial command queue (one job at a time, in
  // order). Callable from any thread.
  virtual void post_main(std::function<void()> fn) = 0;
  virtual void post_commands(std::function<void()> fn) = 0;
  // Main thread: runs `fn` on a later turn of the loop, after what is already queued there.
  virtual void queue_main(std::function<void()> fn) { post_main(std::move(fn)); }
  // Main thread: does the loop hold work that is due now (a command waiting for the main thread,
  // an event)?
  virtual bool main_work_due() { return false; }

  // Main thread. The address of the window's committed top document (what the bridge judges,
  // never the page's word); nothing when there is no such window.
  virtual std::optional<std::string> committed_address(const std::string& label) = 0;
  // Main thread. Runs one of the bridge's functions in the relay's world of the window's top
  // frame. `done` receives the answer when it is a string, nothing when it is another value, the
  // call failed or the window is gone. Without `done` the answer goes nowhere (an event).
  virtual void call(const std::string& label, const ScriptCall& call,
                    std::function<void(std::optional<std::string>)> done) = 0;

  // Main thread. A window that is gone is ignored.
  virtual void set_size(const std::string& label, int width, int height) = 0;
  virtual void hide(const std::string& label) = 0;
  // Moves the window with the pointer, if the page's last primary press is still held.
  virtual void start_dragging(const std::string& label) = 0;
  virtual void write_clipboard(const std::string& text) = 0;
  // Opens an address with the system's handler; the error is the handler's reason.
  virtual Result<void> open_url(const std::string& url) = 0;

  // Command queue: these talk to desktop services and may block.
  virtual Result<void> notify(const std::string& title, const std::string& body) = 0;
  virtual Result<void> autostart_enable() = 0;
  virtual Result<void> autostart_disable() = 0;
  virtual bool autostart_enabled() = 0;

  // Main thread, when an allowed invoke arrives (a benchmark's timing point).
  virtual void note_invoke() {}
};

}  // namespace tivli::bridge

// The page bridge's WebKit glue: script messages in, replies out, and the toolkit operations
// the platform-free bridge asks for.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "ports/bridge.h"

namespace tivli::gtkshell {

class GtkShell;
struct Window;

// Benchmark aid (TIVLI_BENCH_RT=N): the native arrival times of N+1 sequential invokes give N
// round trips, timed here because the page's clock only ticks in whole milliseconds. Main thread.
class RoundTripClock {
 public:
  RoundTripClock();
  void note();

 private:
  int want_ = 0;
  std::vector<gint64> stamps_;
};

class WebBridge final : public bridge::Port {
 public:
  explicit WebBridge(GtkShell& shell) : shell_(shell) {}
  // The page bridge the assembly built on this port; before any window exists.
  void attach(bridge::Bridge& bridge) { bridge_ = &bridge; }

  // Main thread: a message from window `w`'s relay.
  void receive(Window* w, JSCValue* value, WebKitScriptMessageReply* reply);
  // Main thread: what the window's page still waits for fails with `why`.
  void reject_pending(const std::string& label, const std::string& why) {
    if (bridge_) bridge_->reject_pending(label, why);
  }

  // --- bridge::Port ---
  void post_main(std::function<void()> fn) override;
  void post_commands(std::function<void()> fn) override;
  void queue_main(std::function<void()> fn) override;
  bool main_work_due() override;
  std::optional<std::string> committed_address(const std::string& label) override;
  void call(const std::string& label, const bridge::ScriptCall& call,
            std::function<void(std::optional<std::string>)> done) override;
  void set_size(const std::string& label, int width, int height) override;
  void hide(const std::string& label) override;
  void start_dragging(const std::string& label) override;
  void write_clipboard(const std::string& text) override;
  Result<void> open_url(const std::string& url) override;
  Result<void> notify(const std::string& title, const std::string& body) override;
  Result<void> autostart_enable() override;
  Result<void> autostart_disable() override;
  bool autostart_enabled() override;
  void note_invoke() override;

 private:
  GtkShell& shell_;
  bridge::Bridge* bridge_ = nullptr;
  RoundTripClock round_trips_;
};

}  // namespace tivli::gtkshell

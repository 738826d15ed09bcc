// A recording shell for unit tests: every request is appended to `calls` in order, e.g.
// "show main", "unminimize main", "focus main", "eval main <script>", "load main <address>",
// "emit quick quick-reply <json>",
// "deliver main <method> <args>" (user data handed over), "refused main <method>",
// "no-receiver main <method>".
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "exec/executors.h"
#include "ports/shell.h"

namespace tivli::testing {

struct FakeWindow {
  shell::WindowDesc desc;
  bool visible = true;
  bool minimized = false;
  std::optional<bool> focused = true;  // nullopt: the query fails
  std::optional<bool> visible_query;   // set to force the visibility query's answer (nullopt: real)
  bool visibility_query_fails = false;
  std::string url;
  // The document that runs when it differs from `url` (a navigation still under way).
  std::optional<std::string> document_url;
  // The document's page has the fleet bridge (`window.__tivliDesktop`).
  bool receiver = true;
};

class FakeShell : public shell::Shell {
 public:
  explicit FakeShell(std::filesystem::path root);
  ~FakeShell() override;

  // --- recorded requests ---
  std::vector<std::string> calls() const;
  void clear_calls();
  // Calls that start with `prefix`.
  std::vector<std::string> calls_starting(const std::string& prefix) const;

  // --- configuration ---
  std::map<std::string, FakeWindow> windows;
  std::optional<std::string> create_error;  // set: create_window fails with this text
  std::optional<std::string> menu_error;
  std::optional<std::string> tray_error;
  bool icon = true;
  std::map<std::string, std::string> programs;  // name -> path
  std::function<Result<shell::ProcessResult>(const std::string&, const std::vector<std::string>&)> on_run_process;
  // The desktop's screenshot service; unset: there is none.
  std::function<Result<Picture>()> on_desktop_capture;
  bool tray_host = true;               // a tray shows the application's icon
  std::set<std::string> saved_hidden;  // windows whose saved state (persist_state) is hidden
  std::function<bool(const shell::MessageDialog&)> on_dialog = [](const shell::MessageDialog&) { return false; };
  std::set<std::string> taken_shortcuts;  // combinations another program holds ("Ctrl+Shift+E")
  // Set: shortcut registrations wait for answer_shortcuts(), as a desktop that asks the user first.
  bool shortcuts_answer_later = false;
  shell::ShortcutSupport support;
  std::vector<std::string> desktop_keybindings;  // the settings' texts bound as desktop keybindings
  std::optional<std::vector<std::string>> launch_urls;
  bool dirs_resolvable = true;
  // Executors run inline by default so tests stay deterministic: the command queue in arrival
  // order (a job queued from a job runs after it), tasks at once. `real_threads` gives the
  // command queue its own thread and each task a thread.
  bool real_threads = false;
  bool commands_stopped = false;  // run_on_commands fails, as after shutdown
  std::filesystem::path config, logs, cache;

  // Tray state as set by the core.
  std::map<std::string, std::pair<std::optional<std::string>, std::string>> trays;  // id -> (title, tooltip)
  std::optional<std::string> dock_badge;
  std::vector<std::string> registered;                  // canonical shortcut texts
  std::vector<shell::GlobalShortcut> registered_batch;  // the latest register_shortcuts list
  int exit_code = -1;
  std::vector<shell::MessageDialog> dialogs;
  std::vector<double> sleeps;
  std::function<void(double)> on_sleep;
  std::atomic<bool> stopping{false};  // sleep_for answers false, as once the executors have stopped

  // Waits until the command queue and every task thread are idle (real_threads).
  void join_threads();

  // --- Shell ---
  bool has_window(const std::string& label) override;
  Result<void> create_window(const shell::WindowDesc& desc) override;
  void show(const std::string& label) override;
  void hide(const std::string& label) override;
  void unminimize(const std::string& label) override;
  void minimize(const std::string& label) override;
  void focus(const std::string& label) override;
  std::optional<bool> is_visible(const std::string& label) override;
  std::optional<bool> is_focused(const std::string& label) override;
  std::optional<std::string> current_url(const std::string& label) override;
  Result<void> eval(const std::string& label, const std::string& script) override;
  void load(const std::string& label, const std::string& address) override;
  void deliver(const std::string& label, shell::Delivery delivery, std::function<void(shell::Delivered)> done) override;
  Result<void> emit(const std::string& label, const std::string& event, const std::string& payload) override;
  Result<void> set_app_menu(const shell::MenuBar& bar) override;
  bool has_default_icon() override { return icon; }
  Result<void> create_tray(const shell::TrayDesc& desc) override;
  bool has_tray(const std::string& id) override;
  void set_tray_title(const std::string& id, const std::optional<std::string>& title) override;
  void set_tray_tooltip(const std::string& id, const std::string& tooltip) override;
  void set_dock_badge(const std::optional<std::string>& label) override;
  bool tray_host_present() override;
  void unregister_all_shortcuts() override;
  void register_shortcuts(std::vector<shell::GlobalShortcut> list,
                          std::function<void(std::vector<Result<void>>)> done) override;
  // Answers the waiting registration (shortcuts_answer_later); false when none waits.
  bool answer_shortcuts();
  shell::ShortcutSupport shortcut_support() override;
  Result<void> add_desktop_keybindings(const Settings& settings) override;
  Result<void> remove_desktop_keybindings() override;
  bool message_dialog(const shell::MessageDialog& dialog) override;
  std::optional<std::filesystem::path> config_dir() override;
  std::optional<std::filesystem::path> log_dir() override;
  std::optional<std::filesystem::path> cache_dir() override;
  Result<void> run_on_commands(std::function<void()> fn) override;
  void spawn_task(std::function<void()> fn) override;
  bool sleep_for(double seconds) override;
  std::optional<std::string> find_program(const std::string& name) override;
  Result<shell::ProcessResult> run_process(const std::string& program, const std::vector<std::string>& args) override;
  Result<Picture> desktop_capture() override;
  std::optional<std::vector<std::string>> startup_urls() override { return launch_urls; }
  void exit(int code) override;
  void restart() override;

  shell::MenuBar menu;
  shell::TrayDesc tray;

 private:
  void record(std::string call);
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<std::thread> threads_;
  std::unique_ptr<exec::SerialQueue> queue_;  // real_threads only
  size_t queued_ = 0;
  std::deque<std::function<void()>> inline_jobs_;
  bool draining_ = false;
  std::function<void()> pending_shortcuts_;
};

// Reads the whole log file of a fake shell ("" when missing).
std::string read_log(const FakeShell& shell);
std::vector<std::string> log_messages(const FakeShell& shell);  // messages without timestamps

// The error text of a failed Result, nullopt on success: lets a test compare outcomes in one line.
template <class T>
std::optional<std::string> error_of(const Result<T>& r) {
  if (r) return std::nullopt;
  return r.error();
}

}  // namespace tivli::testing

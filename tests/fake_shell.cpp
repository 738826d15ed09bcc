/*
 * Stands in for the desktop in tests: requests are written to a call log and applied to plain
 * in-memory state that the test sets up beforehand and inspects afterwards. One mutex guards the
 * log and most of that state, and since logging takes the mutex itself, methods log first and lock
 * second. Callbacks supplied by tests or callers mostly run with the mutex released, so they can
 * call back into the shell. Jobs and tasks run inline on the calling thread unless real threads
 * are switched on, in which case join_threads must run before results are compared.
 */
#include "fake_shell.h"

#include "state/state.h"

#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <utility>

namespace tivli::testing {

FakeShell::FakeShell(std::filesystem::path root)
    : config(root / "config"), logs(root / "logs"), cache(root / "cache") {}

// Threads are joined while the queue still exists, because a running task may queue a job.
// Destroying a joinable std::thread would end the process.
FakeShell::~FakeShell() {
  join_threads();
  if (queue_) queue_->stop();
}

// Must not be called from a job or a task: it would wait for the very thread it runs on.
void FakeShell::join_threads() {
  // Jobs start tasks and tasks queue jobs: repeat until a round finds nothing new.
  for (;;) {
    std::vector<std::thread> ts;
    size_t queued_before = 0;
    {
      std::lock_guard lock(mu_);
      ts.swap(threads_);
      queued_before = queued_;
    }
    // Joined without holding mu_, since a task needs it as soon as it records a call.
    for (auto& t : ts) t.join();
    if (queue_) {
      std::promise<void> idle;
      // The marker job runs behind the jobs already queued, so its promise resolves once they are
      // done. It is pushed directly and leaves queued_ unchanged; counting it would keep the loop
      // from ever settling.
      if (queue_->push([&idle] { idle.set_value(); })) idle.get_future().wait();
    }
    std::lock_guard lock(mu_);
    // ts still holds the joined thread objects, so it is empty only if this round had none to
    // join. Example: one task queues one job. Round one sees ts.size() 1 and queued_ going from 0
    // to 1, so it repeats; round two finds no threads and 1 == 1, and returns.
    if (threads_.empty() && queued_ == queued_before && ts.empty()) return;
  }
}

// Takes mu_, which is not recursive: calling this with the lock held would deadlock.
void FakeShell::record(std::string call) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> FakeShell::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void FakeShell::clear_calls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

std::vector<std::string> FakeShell::calls_starting(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& c : calls()) {
    // rfind with position 0 tests only the start of the string; an empty prefix matches every
    // call.
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  }
  return out;
}

bool FakeShell::has_window(const std::string& label) {
  std::lock_guard lock(mu_);
  return windows.count(label) > 0;
}

Result<void> FakeShell::create_window(const shell::WindowDesc& desc) {
  record("create " + desc.label);
  // The attempt is already logged here, so a failed creation still shows up in the calls. A
  // configured error wins over the duplicate-label check.
  if (create_error) return fail(*create_error);
  std::lock_guard lock(mu_);
  if (windows.count(desc.label)) return fail("a window with label `" + desc.label + "` already exists");
  FakeWindow w;
  w.desc = desc;
  // A saved hidden state counts only when the window asks for persist_state. With visible true,
  // persist_state true and the label in saved_hidden, the window starts hidden and, by the next
  // line, unfocused.
  w.visible = desc.visible && !(desc.persist_state && saved_hidden.count(desc.label));
  w.focused = desc.focused && w.visible;
  w.url = desc.content.app_page ? "tivli-app://localhost/" + desc.content.target : desc.content.target;
  windows[desc.label] = w;
  return ok();
}

// #name turns the method name into the logged text, so the two can't drift apart. A request for an
// unknown label is logged and otherwise ignored. The body runs under mu_ and reaches the window
// through `it`.
#define WINDOW_REQUEST(name, body)                 \
  void FakeShell::name(const std::string& label) { \
    record(#name " " + label);                     \
    std::lock_guard lock(mu_);                     \
    auto it = windows.find(label);                 \
    if (it == windows.end()) return;               \
    body;                                          \
  }
// Each request changes only the flags named here: show does not clear minimized, and focus does
// not take the focus from other windows.
WINDOW_REQUEST(show, it->second.visible = true)
WINDOW_REQUEST(hide, it->second.visible = false; it->second.focused = false)
WINDOW_REQUEST(unminimize, it->second.minimized = false)
WINDOW_REQUEST(minimize, it->second.minimized = true; it->second.focused = false)
WINDOW_REQUEST(focus, it->second.focused = true)
#undef WINDOW_REQUEST

std::optional<bool> FakeShell::is_visible(const std::string& label) {
  record("is_visible " + label);
  std::lock_guard lock(mu_);
  auto it = windows.find(label);
  if (it == windows.end() || it->second.visibility_query_fails) return std::nullopt;
  // The override is tested for presence, not for its value, so a forced false wins over a visible
  // window.
  return it->second.visible_query ? it->second.visible_query : std::optional<bool>(it->second.visible);
}

std::optional<bool> FakeShell::is_focused(const std::string& label) {
  record("is_focused " + label);
  std::lock_guard lock(mu_);
  auto it = windows.find(label);
  if (it == windows.end()) return std::nullopt;
  return it->second.focused;
}

std::optional<std::string> FakeShell::current_url(const std::string& label) {
  std::lock_guard lock(mu_);
  auto it = windows.find(label);
  if (it == windows.end()) return std::nullopt;
  return it->second.url;
}

Result<void> FakeShell::eval(const std::string& label, const std::string& script) {
  // The label is not looked up: the script is logged and reported as successful even when no such
  // window exists.
  record("eval " + label + " " + script);
  return ok();
}

void FakeShell::load(const std::string& label, const std::string& address) { record("load " + label + " " + address); }

// Judged against the document that runs, as the real shell does inside the page; `done` runs at once.
void FakeShell::deliver(const std::string& label, shell::Delivery delivery,
                        std::function<void(shell::Delivered)> done) {
  // Refused stays the outcome for an unknown window, a missing may_receive and a may_receive that
  // says no.
  shell::Delivered outcome = shell::Delivered::Refused;
  {
    // may_receive is called under mu_, so it must not call back into methods that lock. During a
    // navigation it judges document_url, not the new url.
    std::lock_guard lock(mu_);
    auto it = windows.find(label);
    if (it != windows.end() && delivery.may_receive &&
        delivery.may_receive(it->second.document_url.value_or(it->second.url)))
      outcome = it->second.receiver ? shell::Delivered::Yes : shell::Delivered::NoReceiver;
  }
  if (outcome == shell::Delivered::Yes)
    record("deliver " + label + " " + delivery.method + " " + delivery.args_json);
  else if (outcome == shell::Delivered::NoReceiver)
    record("no-receiver " + label + " " + delivery.method);
  else
    record("refused " + label + " " + delivery.method);
  // Runs after the lock is released and the outcome is logged, so `done` can use the shell and
  // already finds the entry.
  if (done) done(outcome);
}

Result<void> FakeShell::emit(const std::string& label, const std::string& event, const std::string& payload) {
  record("emit " + label + " " + event + " " + payload);
  return ok();
}

Result<void> FakeShell::set_app_menu(const shell::MenuBar& bar) {
  record("set_app_menu");
  // On failure the previous menu stays in place.
  if (menu_error) return fail(*menu_error);
  menu = bar;
  return ok();
}

Result<void> FakeShell::create_tray(const shell::TrayDesc& desc) {
  record("create_tray " + desc.id);
  if (tray_error) return fail(*tray_error);
  std::lock_guard lock(mu_);
  // `tray` keeps only the latest description, while `trays` gathers an entry per id.
  tray = desc;
  trays[desc.id] = {desc.title, desc.tooltip};
  return ok();
}

bool FakeShell::has_tray(const std::string& id) {
  std::lock_guard lock(mu_);
  return trays.count(id) > 0;
}

void FakeShell::set_tray_title(const std::string& id, const std::optional<std::string>& title) {
  record("tray_title " + id + " " + title.value_or("<none>"));
  std::lock_guard lock(mu_);
  // Indexing adds an entry for an id not seen before, after which has_tray answers true for it.
  trays[id].first = title;
}

void FakeShell::set_tray_tooltip(const std::string& id, const std::string& tooltip) {
  record("tray_tooltip " + id + " " + tooltip);
  std::lock_guard lock(mu_);
  trays[id].second = tooltip;
}

void FakeShell::set_dock_badge(const std::optional<std::string>& label) {
  record("dock_badge " + label.value_or("<none>"));
  std::lock_guard lock(mu_);
  dock_badge = label;
}

bool FakeShell::tray_host_present() {
  std::lock_guard lock(mu_);
  return tray_host;
}

void FakeShell::unregister_all_shortcuts() {
  record("unregister_all_shortcuts");
  std::lock_guard lock(mu_);
  registered.clear();
}

void FakeShell::register_shortcuts(std::vector<shell::GlobalShortcut> list,
                                   std::function<void(std::vector<Result<void>>)> done) {
  std::string call = "register_shortcuts";
  for (const auto& g : list) call += " " + g.id + "=" + shortcuts::to_string(g.shortcut);
  record(call);
  // The list is captured by copy because the answer may run long after this call has returned.
  // Until it runs, the earlier registrations stay in `registered`.
  auto answer = [this, list, done = std::move(done)] {
    std::vector<Result<void>> results;
    {
      std::lock_guard lock(mu_);
      registered.clear();
      registered_batch = list;
      for (const auto& g : list) {
        const std::string text = shortcuts::to_string(g.shortcut);
        // Results follow the order of the list, one per entry. With "Ctrl+K" listed twice and not
        // taken, the first succeeds, the second fails as a duplicate, and `registered` holds it
        // once.
        if (taken_shortcuts.count(text)) {
          results.push_back(fail("kısayol başka bir uygulamada kayıtlı"));
        } else if (std::find(registered.begin(), registered.end(), text) != registered.end()) {
          results.push_back(fail("kısayol zaten kayıtlı"));
        } else {
          registered.push_back(text);
          results.push_back(ok());
        }
      }
    }
    done(std::move(results));
  };
  std::unique_lock lock(mu_);
  if (shortcuts_answer_later) {
    pending_shortcuts_ = std::move(answer);  // a later registration drops the earlier answer
    return;
  }
  // The answer locks mu_ itself, so the lock has to go first.
  lock.unlock();
  answer();
}

bool FakeShell::answer_shortcuts() {
  std::function<void()> answer;
  {
    std::lock_guard lock(mu_);
    // Emptying the slot before the call means a registration is answered once, and a new one made
    // from its `done` stays waiting for the next call.
    answer = std::exchange(pending_shortcuts_, nullptr);
  }
  if (!answer) return false;
  answer();
  return true;
}

shell::ShortcutSupport FakeShell::shortcut_support() {
  std::lock_guard lock(mu_);
  return support;
}

Result<void> FakeShell::add_desktop_keybindings(const Settings& settings) {
  record("add_desktop_keybindings");
  std::lock_guard lock(mu_);
  if (!support.desktop_keybindings) return fail(support.keybindings_reason);
  // Replaces earlier bindings; the order is toggle, quick, screenshot.
  desktop_keybindings = {settings.toggle_shortcut, settings.quick_shortcut, settings.screenshot_shortcut};
  return ok();
}

Result<void> FakeShell::remove_desktop_keybindings() {
  record("remove_desktop_keybindings");
  std::lock_guard lock(mu_);
  if (!support.desktop_keybindings) return fail(support.keybindings_reason);
  desktop_keybindings.clear();
  return ok();
}

bool FakeShell::message_dialog(const shell::MessageDialog& dialog) {
  record("dialog " + dialog.title + " " + dialog.message);
  {
    std::lock_guard lock(mu_);
    dialogs.push_back(dialog);
  }
  // The handler runs unlocked and finds its own dialog already in `dialogs`.
  return on_dialog(dialog);
}

std::optional<std::filesystem::path> FakeShell::config_dir() {
  if (!dirs_resolvable) return std::nullopt;
  return config;
}
std::optional<std::filesystem::path> FakeShell::log_dir() {
  if (!dirs_resolvable) return std::nullopt;
  return logs;
}
std::optional<std::filesystem::path> FakeShell::cache_dir() {
  if (!dirs_resolvable) return std::nullopt;
  return cache;
}

Result<void> FakeShell::run_on_commands(std::function<void()> fn) {
  record("run_on_commands");
  if (commands_stopped) return fail("uygulama kapanıyor");
  if (real_threads) {
    {
      std::lock_guard lock(mu_);
      if (!queue_) queue_ = std::make_unique<exec::SerialQueue>();
      // Counted before the push, so join_threads notices the job and goes another round.
      ++queued_;
    }
    queue_->push(std::move(fn));
    return ok();
  }
  // Inline jobs go through a list instead of running nested. If job A queues B, the inner call
  // only appends B and returns; A finishes, then the outer loop runs B.
  inline_jobs_.push_back(std::move(fn));
  if (draining_) return ok();  // a job queued from a job: it runs once that one returns
  draining_ = true;
  while (!inline_jobs_.empty()) {
    auto job = std::move(inline_jobs_.front());
    inline_jobs_.pop_front();
    job();
  }
  draining_ = false;
  return ok();
}

void FakeShell::spawn_task(std::function<void()> fn) {
  record("spawn_task");
  if (real_threads) {
    std::lock_guard lock(mu_);
    // Kept so that join_threads can wait for it.
    threads_.emplace_back(std::move(fn));
  } else {
    // Unlike an inline job, a task started from within another runs to its end before the outer
    // one continues.
    fn();
  }
}

bool FakeShell::sleep_for(double seconds) {
  std::ostringstream s;
  // Stream formatting drops trailing zeros: 2.0 is logged as "sleep_for 2" and 0.5 as "sleep_for
  // 0.5".
  s << "sleep_for " << seconds;
  record(s.str());
  {
    std::lock_guard lock(mu_);
    sleeps.push_back(seconds);
  }
  // No time passes. The hook runs before `stopping` is read, so a test can set it there and have
  // this same sleep answer false.
  if (on_sleep) on_sleep(seconds);
  return !stopping;
}

std::optional<std::string> FakeShell::find_program(const std::string& name) {
  auto it = programs.find(name);
  if (it == programs.end()) return std::nullopt;
  return it->second;
}

Result<shell::ProcessResult> FakeShell::run_process(const std::string& program, const std::vector<std::string>& args) {
  std::string line = "run " + program;
  // Arguments are joined by spaces for the log only; the hook receives them separately.
  for (const auto& a : args) line += " " + a;
  record(line);
  if (on_run_process) return on_run_process(program, args);
  return fail("No such file or directory (os error 2)");
}

Result<Picture> FakeShell::desktop_capture() {
  record("desktop_capture");
  if (on_desktop_capture) return on_desktop_capture();
  return fail(ErrorKind::Unavailable, "ekran görüntüsü servisi yok");  // the capture tools
}

void FakeShell::exit(int code) {
  record("exit " + std::to_string(code));
  // The process goes on; the code is merely kept, and -1 means no exit was requested.
  exit_code = code;
}

void FakeShell::restart() { record("restart"); }

std::string read_log(const FakeShell& shell) {
  // A file that can't be opened yields no characters, hence an empty string.
  std::ifstream in(shell.logs / "tivli.log", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> log_messages(const FakeShell& shell) {
  std::vector<std::string> out;
  std::istringstream in(read_log(shell));
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.find(' ');
    // Cuts through the first space: "12:00 window shown" gives "window shown", and a line without
    // a space is kept whole.
    out.push_back(space == std::string::npos ? line : line.substr(space + 1));
  }
  return out;
}

}  // namespace tivli::testing

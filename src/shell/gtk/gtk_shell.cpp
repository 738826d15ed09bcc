/*
 * Puts the desktop shell's calls to work by passing them to the window, dialog, bridge and queue
 * objects GtkShell owns, moving to the main thread where GTK is touched. A call that needs an
 * answer blocks in call_main and has a fallback for when the main thread gives none; one that
 * needs no answer is posted with copies of its arguments and returns at once. attach must come
 * before second_launch, deliver and emit, which dereference the pointers it stores. At the end
 * shutdown runs first, then stop_executors.
 */
#include "shell/gtk/gtk_shell.h"

#include <filesystem>

#include "update/restart.h"

#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

#include "platform/badge.h"
#include "platform/dirs.h"
#include "platform/main_thread.h"
#include "platform/quitting.h"

namespace tivli::gtkshell {

using platform::call_main, platform::post_main, platform::queue_main;

GtkShell::GtkShell(GtkApplication* gapp, std::vector<std::string> argv) : gapp_(gapp), argv_(std::move(argv)) {
  // Resolved now: after an update swaps the installation, /proc/self/exe names the removed file.
  std::error_code ec;
  // The error_code overload doesn't throw; if the link can't be read, executable_ is an empty
  // path.
  executable_ = std::filesystem::read_symlink("/proc/self/exe", ec);
}

GtkShell::~GtkShell() = default;

// Also run by restart() before the program is replaced. The flag is set last: from then on, calls
// on other threads that wait for the main loop give up.
void GtkShell::shutdown() {
  windows_.shutdown();
  unregister_all_shortcuts();
  platform::mark_main_loop_stopped();
}

// Stores plain pointers without taking ownership, so all three objects must outlive their use
// here.
void GtkShell::attach(App& app, shell::Entry& entry, bridge::Bridge& bridge) {
  app_ = &app;
  entry_ = &entry;
  bridge_ = &bridge;
  web_bridge_->attach(bridge);
}

void GtkShell::second_launch(const std::vector<std::string>& args, const std::string& activation_token) {
  // Stored first, so the token is in place when the entry reacts to the launch.
  windows_.set_activation_token(activation_token);
  entry().on_later_launch(args);
}

// --- windows ---

bool GtkShell::has_window(const std::string& label) { return windows_.exists(label); }

Result<void> GtkShell::create_window(const shell::WindowDesc& desc) {
  // The lambda's own Result passes through unchanged; value_or supplies the failure only when the
  // main thread never ran it.
  return call_main<Result<void>>([this, desc] { return windows_.create(desc); }).value_or(fail("uygulama kapanıyor"));
}

void GtkShell::show(const std::string& label) {
  post_main([this, label] {
    // The label is looked up when the job runs, not when it is posted, so a window closed in
    // between is simply skipped.
    if (Window* w = windows_.find(label)) gtk_widget_show(GTK_WIDGET(w->window));
  });
}

void GtkShell::hide(const std::string& label) {
  post_main([this, label] {
    if (Window* w = windows_.find(label)) gtk_widget_hide(GTK_WIDGET(w->window));
  });
}

void GtkShell::unminimize(const std::string& label) {
  post_main([this, label] {
    if (Window* w = windows_.find(label)) gtk_window_deiconify(w->window);
  });
}

void GtkShell::minimize(const std::string& label) {
  post_main([this, label] {
    if (Window* w = windows_.find(label)) gtk_window_iconify(w->window);
  });
}

void GtkShell::focus(const std::string& label) {
  post_main([this, label] { windows_.focus(label); });
}

std::optional<bool> GtkShell::is_visible(const std::string& label) {
  // The result is an optional inside an optional. value_or removes the outer layer, so nullopt
  // means either an unknown label or a main thread that gave no answer.
  return call_main<std::optional<bool>>([this, label]() -> std::optional<bool> {
           Window* w = windows_.find(label);
           if (!w) return std::nullopt;
           return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w->window)));
         })
      .value_or(std::nullopt);
}

std::optional<bool> GtkShell::is_focused(const std::string& label) {
  return call_main<std::optional<bool>>([this, label] { return windows_.is_focused(label); }).value_or(std::nullopt);
}

std::optional<std::string> GtkShell::current_url(const std::string& label) {
  return call_main<std::optional<std::string>>([this, label] { return windows_.current_url(label); })
      .value_or(std::nullopt);
}

Result<void> GtkShell::eval(const std::string& label, const std::string& script) {
  post_main([this, label, script] { windows_.eval(label, script); });
  // Success means only that the script was posted; a missing window or a script error doesn't show
  // up here.
  return ok();
}

void GtkShell::load(const std::string& label, const std::string& address) {
  post_main([this, label, address] { windows_.load(label, address); });
}

void GtkShell::deliver(const std::string& label, shell::Delivery delivery, std::function<void(shell::Delivered)> done) {
  bridge_->deliver(label, std::move(delivery), std::move(done));
}

Result<void> GtkShell::emit(const std::string& label, const std::string& event, const std::string& payload_json) {
  return bridge_->emit(label, event, payload_json);
}

// --- dialogs and the badge ---

bool GtkShell::message_dialog(const shell::MessageDialog& d) { return dialogs_.message(d); }

void GtkShell::set_dock_badge(const std::optional<std::string>& label) {
  post_main([label] { platform::send_badge(label); });
}

// --- directories ---

std::optional<std::filesystem::path> GtkShell::config_dir() { return platform::dirs::config(); }
std::optional<std::filesystem::path> GtkShell::log_dir() { return platform::dirs::state(); }
std::optional<std::filesystem::path> GtkShell::cache_dir() { return platform::dirs::cache(); }

// --- threads and tasks ---

Result<void> GtkShell::run_on_commands(std::function<void()> fn) {
  // The queue refuses the job by returning false, and fn then never runs.
  if (!commands_.push(std::move(fn))) return fail("uygulama kapanıyor");
  return ok();
}

void GtkShell::stop_executors() {
  // Must precede the joins: a job blocked in call_main waits for this very thread, and joining it
  // would deadlock.
  platform::mark_main_loop_stopped();
  commands_.stop();
  tasks_.stop();
}

// A refused task is dropped without notice, unlike in run_on_commands.
void GtkShell::spawn_task(std::function<void()> fn) { (void)tasks_.push(std::move(fn)); }
bool GtkShell::sleep_for(double seconds) { return tasks_.sleep_for(seconds); }

// --- processes ---

std::optional<std::string> GtkShell::find_program(const std::string& name) {
  char* path = g_find_program_in_path(name.c_str());
  if (!path) return std::nullopt;
  std::string out = path;
  // GLib allocated the string, so it is copied into out before being freed.
  g_free(path);
  return out;
}

// Blocks the calling thread until the child ends or the application quits.
Result<shell::ProcessResult> GtkShell::run_process(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // The array must end in a null pointer. Its entries point into program and args, which outlive
  // the spawn call.
  argv.push_back(nullptr);
  GError* err = nullptr;
  GPid pid = 0;
  // A group of its own: a quit ends the program and whatever it started in turn.
  if (!g_spawn_async(
          nullptr, argv.data(), nullptr,
          GSpawnFlags(G_SPAWN_CHILD_INHERITS_STDIN | G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
          [](gpointer) { setpgid(0, 0); }, nullptr, &pid, &err)) {
    std::string why = err ? err->message : "başlatılamadı";
    g_clear_error(&err);
    return fail(std::move(why));
  }
  // G_SPAWN_DO_NOT_REAP_CHILD leaves collecting the child's status to this wait.
  int status = 0;
  if (!platform::wait_child_unless_quitting(pid, &status)) return fail("uygulama kapanıyor");
  shell::ProcessResult r;
  // Follows the shell convention: a normal exit with 3 gives 3, and death by SIGKILL (9) gives 128
  // + 9 = 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return r;
}

// --- deep links and life ---

std::optional<std::vector<std::string>> GtkShell::startup_urls() {
  // An empty list is reported as nullopt, so a caller that gets a list can count on at least one
  // URL.
  if (startup_urls_.empty()) return std::nullopt;
  return startup_urls_;
}

void GtkShell::exit(int code) {
  queue_main([this, code] {
    // Set before the quit, so the code is already there when the loop ends.
    exit_code_ = code;
    g_application_quit(G_APPLICATION(gapp_));
  });
}

void GtkShell::restart() {
  queue_main([this] {
    shutdown();
    // Replacing the process image discards unwritten stdio buffers, so they are flushed first.
    fflush(nullptr);
    // The single-instance lock and the bus name go with the old image.
    const std::string why = update::restart(executable_, argv_);
    // Reached only if the restart failed. shutdown() has already run, so the application can't
    // carry on and quits with code 1.
    g_printerr("yeniden başlatılamadı: %s\n", why.c_str());
    exit_code_ = 1;
    g_application_quit(G_APPLICATION(gapp_));
  });
}

}  // namespace tivli::gtkshell

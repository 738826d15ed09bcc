// The real desktop shell on GTK 3 and WebKitGTK 4.1.
#pragma once

#include <filesystem>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/gtk/web_bridge.h"
#include "shell/gtk/window_state.h"
#include "exec/executors.h"
#include "shell/shell.h"

typedef struct _AppIndicator AppIndicator;

namespace tivli {
class App;
}

namespace tivli::gtkshell {

struct Window {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkBox* box = nullptr;
  bool persist = false;
  bool resizable = true;
  // Focus as the X server holds it, ignoring the focus-outs that key grabs cause.
  bool focused = false;
  // The top frame's committed address: what the access policy judges, never the page's word.
  std::string committed_uri;
  bool provisional = false;
  // Last primary-button press on the web view, for start-dragging.
  bool pressed = false;
  guint press_button = 0;
  int press_x = 0, press_y = 0;
  guint32 press_time = 0;
  guint save_source = 0;
  bool maximized = false;
  bool fullscreen = false;
  bool destroyed = false;
  // The normal (not maximized, not fullscreen) geometry last seen.
  WindowState last_state;
  bool have_last_state = false;
  // When the web process last ended under this view (monotonic µs), for the reload limit.
  std::vector<gint64> web_process_ends;
};

// Holds a window at a size the user cannot change (the page still can).
void fix_size(GtkWindow* window, int width, int height);

class GtkShell final : public shell::Shell {
 public:
  GtkShell(GtkApplication* gapp, std::vector<std::string> argv);
  ~GtkShell() override;

  void attach(App* app) { app_ = app; }
  App& app() { return *app_; }
  GtkApplication* gapp() { return gapp_; }
  void set_startup_urls(std::vector<std::string> urls) { startup_urls_ = std::move(urls); }
  int exit_code() const { return exit_code_; }
  // Main thread, once the loop ends: saves window state, answers what is pending.
  void shutdown();
  // Main thread, after the loop: drops queued work and joins the command queue and the task
  // pool, so nothing runs on the application once it goes. Waiting ports called meanwhile give
  // up, the loop being gone.
  void stop_executors();
  // A later launch handed its arguments over (D-Bus or the local socket).
  void second_launch(const std::vector<std::string>& args);

  // --- Shell ---
  bool has_window(const std::string& label) override;
  Result<void> create_window(const shell::WindowDesc& desc) override;
  void show(const std::string& label) override;
  void hide(const std::string& label) override;
  void unminimize(const std::string& label) override;
  void focus(const std::string& label) override;
  std::optional<bool> is_visible(const std::string& label) override;
  std::optional<bool> is_focused(const std::string& label) override;
  std::optional<std::string> current_url(const std::string& label) override;
  Result<void> eval(const std::string& label, const std::string& script) override;
  void deliver(const std::string& label, shell::Delivery delivery,
               std::function<void(shell::Delivered)> done) override;
  Result<void> emit(const std::string& label, const std::string& event,
                    const std::string& payload_json) override;
  Result<void> set_app_menu(const shell::MenuBar& bar) override;
  bool has_default_icon() override;
  Result<void> create_tray(const shell::TrayDesc& desc) override;
  bool has_tray(const std::string& id) override;
  void set_tray_title(const std::string& id, const std::optional<std::string>& title) override;
  void set_tray_tooltip(const std::string& id, const std::string& tooltip) override;
  void set_dock_badge(const std::optional<std::string>& label) override;
  void unregister_all_shortcuts() override;
  Result<void> register_shortcut(const shortcuts::Shortcut& shortcut) override;
  bool message_dialog(const shell::MessageDialog& dialog) override;
  std::optional<std::filesystem::path> config_dir() override;
  std::optional<std::filesystem::path> log_dir() override;
  std::optional<std::filesystem::path> cache_dir() override;
  Result<void> run_on_commands(std::function<void()> fn) override;
  void spawn_task(std::function<void()> fn) override;
  void sleep_for(double seconds) override;
  std::optional<std::string> find_program(const std::string& name) override;
  Result<shell::ProcessResult> run_process(const std::string& program,
                                          const std::vector<std::string>& args) override;
  std::optional<std::vector<std::string>> startup_urls() override;
  void exit(int code) override;
  void restart() override;

  // --- internals, main thread only ---
  Window* find(const std::string& label);
  void forget_window(const std::string& label);
  void view_gone(WebKitWebView* view);
  // Keyboard or pointer input in any window, or a window shown or focused: the caret blinks
  // again, until the next idle spell.
  void note_user_input();
  // A moment after a load or the last input: restarts WebKit's display refresh when it runs on
  // although nothing changes on screen.
  void settle_display_later();
  Window* find_by_content(WebKitUserContentManager* content);
  // The window the user acts on: the focused one, else `main`.
  Window* active_window();
  void close_request(Window* w);
  void on_bridge_message(Window* w, JSCValue* value, WebKitScriptMessageReply* reply);
  void reject_pending(Window* w, const std::string& why);
  void schedule_state_save(Window* w);
  void save_state_now(Window* w);
  void on_shortcut_pressed(const std::string& keystring);

  void run_standard(shell::StandardItem item);
  Result<GtkWidget*> build_menu_item(const shell::MenuItem& item);
  GdkPixbuf* default_icon_pixbuf(int size);
  void apply_tray_text(const std::optional<std::string>& title);

  // Page commands run here, one at a time.
  exec::SerialQueue& commands() { return commands_; }

 private:
  Result<void> create_window_main(const shell::WindowDesc& desc);
  WebKitWebContext* web_context();
  void apply_saved_state(Window* w, const shell::WindowDesc& desc);

  GtkApplication* gapp_;
  App* app_ = nullptr;
  std::vector<std::string> argv_;
  std::filesystem::path executable_;
  std::vector<std::string> startup_urls_;
  std::atomic<int> exit_code_{0};
  std::map<std::string, std::unique_ptr<Window>> windows_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* first_view_ = nullptr;  // later views share its web process
  GtkAccelGroup* accel_ = nullptr;
  GtkWidget* menubar_ = nullptr;
  std::vector<std::string> hidden_by_hide_;
  AppIndicator* tray_ = nullptr;
  std::string tray_id_;
  std::string tray_tooltip_;
  std::optional<std::string> tray_title_;
  GtkWidget* tray_menu_ = nullptr;
  std::map<std::string, shortcuts::Shortcut> grabbed_;  // keystring -> shortcut
  bool keybinder_ready_ = false;
  // The desktop's caret blinking stops after a spell without input (as GTK's own entries do);
  // the web views follow the toolkit setting, and a blinking caret repaints in software.
  bool blink_checked_ = false;
  bool blink_managed_ = false;
  bool blink_stopped_ = false;
  guint blink_source_ = 0;
  int blink_timeout_s_ = 10;
  guint settle_source_ = 0;
  long settle_wakeups_ = 0;
  gint64 last_input_us_ = 0;
  // The page bridge; declared before the queues so their jobs never outlive it.
  std::unique_ptr<WebBridge> web_bridge_ = std::make_unique<WebBridge>(*this);
  exec::SerialQueue commands_;
  exec::TaskPool tasks_{3};
  std::string bridge_token_;

  friend struct ShellAccess;
  friend class WebBridge;
};

}  // namespace tivli::gtkshell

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

#include "exec/executors.h"
#include "ports/entry.h"
#include "ports/shell.h"
#include "shell/gtk/caret.h"
#include "shell/gtk/dialogs.h"
#include "shell/gtk/hotkeys.h"
#include "shell/gtk/menus.h"
#include "shell/gtk/tray.h"
#include "shell/gtk/web_bridge.h"
#include "shell/gtk/web_context.h"
#include "shell/gtk/windows.h"

namespace tivli {
class App;
}

namespace tivli::gtkshell {

class GtkShell final : public shell::Shell {
 public:
  GtkShell(GtkApplication* gapp, std::vector<std::string> argv);
  ~GtkShell() override;

  // Before the loop: the application served, where launches and events go, and the page bridge.
  void attach(App& app, shell::Entry& entry, bridge::Bridge& bridge);
  App& app() { return *app_; }
  shell::Entry& entry() { return *entry_; }
  GtkApplication* gapp() { return gapp_; }
  void set_startup_urls(std::vector<std::string> urls) { startup_urls_ = std::move(urls); }
  int exit_code() const { return exit_code_; }
  // Main thread, once the loop ends: saves window state, answers what is pending.
  void shutdown();
  // Main thread, after the loop: drops queued work and joins the command queue and the task
  // pool, so nothing runs on the application once it goes. Waiting ports called meanwhile give
  // up, the loop being gone.
  void stop_executors();
  // A later launch handed its arguments over (D-Bus or the local socket), with the activation
  // token its launcher gave it (empty without one). Main thread.
  void second_launch(const std::vector<std::string>& args, const std::string& activation_token);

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
  Result<void> emit(const std::string& label, const std::string& event, const std::string& payload_json) override;
  Result<void> set_app_menu(const shell::MenuBar& bar) override;
  bool has_default_icon() override;
  Result<void> create_tray(const shell::TrayDesc& desc) override;
  bool has_tray(const std::string& id) override;
  void set_tray_title(const std::string& id, const std::optional<std::string>& title) override;
  void set_tray_tooltip(const std::string& id, const std::string& tooltip) override;
  void set_dock_badge(const std::optional<std::string>& label) override;
  bool tray_host_present() override;
  void unregister_all_shortcuts() override;
  void register_shortcuts(std::vector<shell::GlobalShortcut> list,
                          std::function<void(std::vector<Result<void>>)> done) override;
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
  std::optional<std::vector<std::string>> startup_urls() override;
  void exit(int code) override;
  void restart() override;

  // --- the rooms, main thread only ---
  Windows& windows() { return windows_; }
  CaretBlink& caret() { return caret_; }
  WebContext& web_context() { return web_context_; }
  Menus& menus() { return menus_; }
  WebBridge& web_bridge() { return *web_bridge_; }
  // What goes out to the pages is built and checked there; set by attach.
  bridge::Bridge& bridge() { return *bridge_; }
  // This program's file, resolved at start.
  const std::filesystem::path& executable() const { return executable_; }

  // --- internals, main thread only ---
  Window* find(const std::string& label) { return windows_.find(label); }
  // The window the user acts on: the focused one, else `main`.
  Window* active_window() { return windows_.active(); }
  void close_request(Window* w) { windows_.close_request(w); }
  void on_hotkey(const shortcuts::Shortcut& shortcut);

  GdkPixbuf* default_icon_pixbuf(int size);

  // Page commands run here, one at a time.
  exec::SerialQueue& commands() { return commands_; }

 private:
  // The menu's accelerators and bar go on every window and on `main`.
  friend class Windows;

  GtkApplication* gapp_;
  App* app_ = nullptr;
  shell::Entry* entry_ = nullptr;
  std::vector<std::string> argv_;
  std::filesystem::path executable_;
  std::vector<std::string> startup_urls_;
  std::atomic<int> exit_code_{0};
  // Download notices go out on the task pool, which is stopped and joined at quit.
  WebContext web_context_{[this](std::function<void()> fn) { spawn_task(std::move(fn)); }};
  Windows windows_{*this};
  CaretBlink caret_{[this] { return windows_.nudge_focused_views(); }};
  Dialogs dialogs_{[this]() -> GtkWindow* {
    Window* parent = windows_.find("main");
    return parent && gtk_widget_get_visible(GTK_WIDGET(parent->window)) ? parent->window : nullptr;
  }};
  Menus menus_{*this};
  // The windows room puts the menu's accelerators on every window and its bar on `main`.
  GtkAccelGroup* const& accel_ = menus_.accel_group;
  GtkWidget* const& menubar_ = menus_.bar;
  Tray tray_{*this};
  Hotkeys hotkeys_{[this](const shortcuts::Shortcut& s) { on_hotkey(s); }};
  // The page bridge; declared before the queues so their jobs never outlive it.
  std::unique_ptr<WebBridge> web_bridge_ = std::make_unique<WebBridge>(*this);
  exec::SerialQueue commands_;
  exec::TaskPool tasks_{3};
  bridge::Bridge* bridge_ = nullptr;
};

}  // namespace tivli::gtkshell

// The ports the application core needs from the desktop platform. Nothing toolkit-shaped leaks
// in here: the GTK adapter (src/shell/gtk) implements it for real, the recording fake in tests/
// implements it for unit tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/accelerator.h"
#include "util/picture.h"
#include "util/result.h"

// Threads. The core is entered from three places, and each port below names where it may be
// called from:
// - the main thread: the toolkit's loop; window, tray and menu events and second launches
//   arrive here;
// - the command queue: one thread that runs page commands, shortcuts, menu items and links one
//   at a time, so two actions never interleave on the shared windows;
// - the task pool: longer work (update checks, screen captures); `sleep_for` waits there
//   without holding a worker.
// "Any thread" means all three. A port that waits for the main thread returns at once, with a
// failure, when called on it or after the loop has ended.
namespace tivli {
struct Settings;
}

namespace tivli::shell {

// What a window shows: a built-in page served from the app origin, or an address.
struct WindowContent {
  bool app_page = true;
  std::string target;  // "index.html" for app pages, or an absolute address
};

struct WindowDesc {
  std::string label;
  WindowContent content;
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<std::pair<int, int>> min_size;
  bool center = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool all_workspaces = false;
  bool shadow = true;
  bool visible = true;
  bool focused = true;
  bool skip_taskbar = false;
  // Runs at document start in the top frame of every page the window loads.
  std::string init_script;
  // Only `main` has its geometry saved and restored.
  bool persist_state = false;
  // Typing here loads the spelling dictionaries (they stay unloaded until someone writes).
  bool spell_check = false;
};

// PageLoaded: the window's page (any document, the splash included) finished loading.
enum class WindowEventKind { CloseRequested, FocusLost, FocusGained, Destroyed, PageLoaded };

struct WindowEvent {
  WindowEventKind kind;
  // Set by the handler to keep the window open on CloseRequested.
  bool cancel_close = false;
};

// Menus: application items carry an identifier; standard items are carried out by the shell.
enum class StandardItem {
  None,
  About,
  Services,
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Fullscreen,
  Minimize,
  Maximize,
  CloseWindow,
  Separator,
};

struct MenuItem {
  StandardItem standard = StandardItem::None;  // None: an application item
  std::string id;
  std::string label;        // empty for a standard item keeps the system's label
  std::string accelerator;  // e.g. "Cmd+Shift+H"; "Cmd" is Ctrl on Linux
};

struct Submenu {
  std::string label;
  std::vector<MenuItem> items;
};

struct MenuBar {
  std::vector<Submenu> submenus;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };
enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayEvent {
  TrayEventKind kind = TrayEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct TrayDesc {
  std::string id;
  std::string tooltip;
  std::optional<std::string> title;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = false;
};

enum class DialogKind { Info, Warning, Error };

struct MessageDialog {
  std::string title;
  std::string message;
  DialogKind kind = DialogKind::Info;
  // Empty: the system's single confirmation button. Otherwise {accept, decline}.
  std::optional<std::pair<std::string, std::string>> buttons;
};

enum class ShortcutState { Pressed, Released };

// One global shortcut to register: the setting it comes from ("toggle", "quick", "screenshot"),
// the name the desktop shows for it, the setting's text and its parsed combination.
struct GlobalShortcut {
  std::string id;
  std::string description;
  std::string text;
  shortcuts::Shortcut shortcut;
};

// How this desktop gives global shortcuts to the application.
struct ShortcutSupport {
  enum class Backend { Portal, X11, None };
  Backend backend = Backend::None;
  std::string reason;                // None: why not, in a few words for the settings page
  bool desktop_keybindings = false;  // the desktop's own custom keybindings can run the actions
  std::string keybindings_reason;    // why they cannot
  // Whether ours are there: "none", "current" (as adding them now would write them) or "stale".
  std::string keybindings_installed = "none";
  std::string detail;  // None: the whole story behind `reason`, for the log
};

// User data for the page a window shows: `window.__tivliDesktop[method](...args)`.
struct Delivery {
  std::string method;
  std::string args_json;  // a JSON array
  // May a document at this address receive it? Asked about the document that runs when the data
  // arrives (never about an address still loading).
  std::function<bool(std::string_view address)> may_receive;
};

enum class Delivered {
  Yes,
  NoReceiver,  // the document may receive it but has no such method
  Refused,     // the document may not receive it; nothing reached it
};

struct ProcessResult {
  int exit_code = -1;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // --- windows by label; requests for a label with no window do nothing ---
  // Any thread. Queries and create_window wait for the main thread's answer; the other requests
  // are handed to it and return at once.
  virtual bool has_window(const std::string& label) = 0;
  virtual Result<void> create_window(const WindowDesc& desc) = 0;
  virtual void show(const std::string& label) = 0;
  virtual void hide(const std::string& label) = 0;
  virtual void unminimize(const std::string& label) = 0;
  virtual void minimize(const std::string& label) = 0;
  virtual void focus(const std::string& label) = 0;
  // nullopt: no window, or the query failed.
  virtual std::optional<bool> is_visible(const std::string& label) = 0;
  virtual std::optional<bool> is_focused(const std::string& label) = 0;
  // The top frame's current address; nullopt when there is no window.
  virtual std::optional<std::string> current_url(const std::string& label) = 0;
  // Starts evaluating a snippet; the result is never awaited. Fails when it cannot start.
  virtual Result<void> eval(const std::string& label, const std::string& script) = 0;
  // Takes the window to an address on the app's behalf: the page it leaves cannot cancel the load
  // by navigating on its own meanwhile.
  virtual void load(const std::string& label, const std::string& address) = 0;
  // Hands user data to the window's page, deciding inside the document whether it may have it.
  // Any thread; `done` learns the outcome later, on the command queue (never the main thread).
  virtual void deliver(const std::string& label, Delivery delivery, std::function<void(Delivered)> done) = 0;
  // Emits an event with a JSON payload (serialised text) to the pages of a window.
  virtual Result<void> emit(const std::string& label, const std::string& event, const std::string& payload_json) = 0;

  // --- menus, tray, badge: any thread (the shell does the work on the main thread) ---
  virtual Result<void> set_app_menu(const MenuBar& bar) = 0;
  virtual bool has_default_icon() = 0;
  virtual Result<void> create_tray(const TrayDesc& desc) = 0;
  virtual bool has_tray(const std::string& id) = 0;
  virtual void set_tray_title(const std::string& id, const std::optional<std::string>& title) = 0;
  virtual void set_tray_tooltip(const std::string& id, const std::string& tooltip) = 0;
  virtual void set_dock_badge(const std::optional<std::string>& label) = 0;
  // Is something on the desktop showing tray icons? Without it a hidden window is out of reach.
  virtual bool tray_host_present() = 0;

  // --- global shortcuts: any thread; presses arrive on the main thread (on_shortcut) ---
  virtual void unregister_all_shortcuts() = 0;
  // Replaces every registered global shortcut with `list`. `done` runs once with one result per
  // shortcut, in order: at once where the desktop answers at once (key grabs), later where it may
  // ask the user first (the portal), then on the main thread. A later call may drop it.
  virtual void register_shortcuts(std::vector<GlobalShortcut> list,
                                  std::function<void(std::vector<Result<void>>)> done) = 0;
  virtual ShortcutSupport shortcut_support() = 0;
  // Custom keybindings of the desktop that run the command-line actions with `settings`'
  // combinations (replacing earlier ones of ours), and their removal.
  virtual Result<void> add_desktop_keybindings(const Settings& settings) = 0;
  virtual Result<void> remove_desktop_keybindings() = 0;

  // --- dialogs: the command queue or the task pool, never the main thread (it must show them) ---
  // true when the accept button was chosen; false too when the loop is gone or on the main thread.
  virtual bool message_dialog(const MessageDialog& dialog) = 0;

  // --- per-user directories for the application identifier: any thread ---
  virtual std::optional<std::filesystem::path> config_dir() = 0;
  virtual std::optional<std::filesystem::path> log_dir() = 0;
  virtual std::optional<std::filesystem::path> cache_dir() = 0;

  // --- executors: any thread ---
  // Queues `fn` on the command queue, behind what is already there; never waits for it (a job
  // on the queue may queue another). Fails once the executors have stopped (the app is closing).
  virtual Result<void> run_on_commands(std::function<void()> fn) = 0;
  // Runs on the task pool; dropped once the executors have stopped.
  virtual void spawn_task(std::function<void()> fn) = 0;
  // Waits without occupying the task pool. False when the executors stopped first (the
  // application is quitting), at once after that: a loop that waits must end on false. Meant
  // for tasks: a sleep on the command queue would hold every command behind it.
  virtual bool sleep_for(double seconds) = 0;

  // --- processes: off the main thread (run_process waits for the program) ---
  // Full path of a program found on the search path.
  virtual std::optional<std::string> find_program(const std::string& name) = 0;
  // Runs a program with inherited standard streams and waits for it. Fails when it cannot start.
  virtual Result<ProcessResult> run_process(const std::string& program, const std::vector<std::string>& args) = 0;
  // Asks the desktop for an interactive capture and waits until the user has finished it.
  // Fails Cancelled when the user cancelled, Unavailable when this desktop has no screenshot
  // service (a capture tool then takes over).
  virtual Result<Picture> desktop_capture() = 0;

  // --- deep links: any thread ---
  // The links the application was launched with; nullopt when there were none.
  virtual std::optional<std::vector<std::string>> startup_urls() = 0;

  // --- life: any thread; both take effect on the main thread, after the caller returns ---
  virtual void exit(int code) = 0;
  virtual void restart() = 0;
};

}  // namespace tivli::shell

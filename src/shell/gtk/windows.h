// Windows and their web views, by label: creation from the core's description, requests,
// events and saved geometry. The state of each window is its own; other rooms see the label and
// the widgets.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ports/bridge.h"
#include "ports/shell.h"
#include "util/result.h"
#include "window_state/window_state.h"

namespace tivli::gtkshell {

class GtkShell;
class Windows;
struct WindowSignals;

// Holds a window at a size the user cannot change (the page still can).
void fix_size(GtkWindow* window, int width, int height);

class Window {
 public:
  Window(Windows& room, std::string label, bool persist, bool resizable);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // What the menu, tray and bridge rooms read; only this room changes them.
  const std::string& label = label_;
  GtkWindow* const& window = window_;
  WebKitWebView* const& view = view_;
  GtkBox* const& box = box_;
  const bool& destroyed = destroyed_;

  // The top frame's committed address: what the access policy judges, never the page's word.
  const std::string& committed_uri() const { return committed_uri_; }

 private:
  friend class Windows;
  friend struct WindowSignals;

  Windows& room_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkBox* box_ = nullptr;
  bool persist_ = false;
  bool resizable_ = true;
  bool destroyed_ = false;
  // Focus as the X server holds it, ignoring the focus-outs that key grabs cause.
  bool focused_ = false;
  // TIVLI_TRACE_SHOW's look for the first painted frame after a map.
  guint paint_poll_ = 0;
  int paint_polls_ = 0;
  std::string committed_uri_;
  bool provisional_ = false;
  // The address the app sends this view to, then where its redirects lead, until a document
  // commits, that load fails or the user navigates. Meanwhile the page it leaves may not start
  // navigations of its own; one that cancels the app's anyway starts it again (a few times).
  std::vector<std::string> app_load_;
  bool app_load_started_ = false;
  gint64 app_load_since_ = 0;
  int app_load_tries_ = 0;
  void end_app_load() {
    app_load_.clear();
    app_load_started_ = false;
  }
  // Last primary-button press on the web view, for start-dragging.
  bool pressed_ = false;
  guint press_button_ = 0;
  int press_x_ = 0, press_y_ = 0;
  guint32 press_time_ = 0;
  guint save_source_ = 0;
  bool maximized_ = false;
  bool fullscreen_ = false;
  // The normal (not maximized, not fullscreen) geometry last seen.
  window_state::WindowState last_state_;
  bool have_last_state_ = false;
  // When the web process last ended under this view (monotonic µs), for the reload limit.
  std::vector<gint64> web_process_ends_;
};

// Main thread only, unless a method says otherwise.
class Windows {
 public:
  explicit Windows(GtkShell& shell) : shell_(shell) {}
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;

  Result<void> create(const shell::WindowDesc& desc);
  // A live window, or null.
  Window* find(const std::string& label);
  // Whether a live window has this label; any thread (a command asks before it posts work for
  // the window, without a round trip to the main thread).
  bool exists(const std::string& label) const;
  // The window the user acts on: the focused one, else `main`.
  Window* active();
  // Asks the core, then closes unless it cancels.
  void close_request(Window* w);
  // Saves every window's geometry and fails what its page still waits for.
  void shutdown();

  std::optional<bool> is_focused(const std::string& label);
  // The document that is there, not one still loading; before the first commit, the address
  // being loaded.
  std::optional<std::string> current_url(const std::string& label);
  void focus(const std::string& label);
  // The token a later launch (or a notification's click) brought: the next focus() within a few
  // seconds presents its window with it, since compositors raise a window only for the
  // launcher's token. An empty token changes nothing.
  void set_activation_token(const std::string& token);
  void set_size(const std::string& label, int width, int height);
  // Starts a move of the window with the last primary-button press on its page.
  void start_dragging(const std::string& label);
  void eval(const std::string& label, const std::string& script);
  void load(const std::string& label, const std::string& address);
  // One of the page bridge's functions, in the relay's world (bridge::Port::call).
  void call(const std::string& label, const bridge::ScriptCall& call,
            std::function<void(std::optional<std::string>)> done);
  // One repaint of each focused view that changes nothing on screen; false when none is focused.
  bool nudge_focused_views();

  // Every window by label, destroyed ones included until they are freed (check `destroyed`).
  auto begin() const { return windows_.cbegin(); }
  auto end() const { return windows_.cend(); }

 private:
  friend struct WindowSignals;

  void fire(Window* w, shell::WindowEventKind kind);
  Window* find_by_content(WebKitUserContentManager* content);
  void forget(const std::string& label);
  void schedule_state_save(Window* w);
  void save_state_now(Window* w);
  void apply_saved_state(Window* w, const shell::WindowDesc& desc, bool& visible);
  void reject_pending(Window* w, const std::string& why);

  void set_live(const std::string& label, bool live);

  GtkShell& shell_;
  std::string activation_token_;
  gint64 activation_until_ = 0;  // monotonic microseconds
  std::map<std::string, std::unique_ptr<Window>> windows_;
  mutable std::mutex live_mutex_;
  std::set<std::string> live_;  // the labels find() answers for
};

}  // namespace tivli::gtkshell

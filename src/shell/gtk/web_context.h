// The web context every window's view shares: website data, the app origin's scheme, spell
// checking and downloads; later views join the first one's web process.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "glib/gobject_ptr.h"
#include "shell/gtk/downloads.h"

namespace tivli::gtkshell {

// Whether the memory measure `measure` ("pressure", "cache", "features") is switched off in
// TIVLI_LEAN_OFF (a comma list), for measuring what each saves.
bool lean_off(const char* measure);

// Main thread only.
class WebContext {
 public:
  // `run_task` sends download notifications off the main thread; it outlives the context.
  explicit WebContext(TaskRunner run_task) : run_task_(std::move(run_task)) {}
  ~WebContext();
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  // A new view over `content` with `settings`, in the shared web process. Typing in it loads the
  // spelling dictionaries when `spelling`.
  // `own_process`: a page process of its own instead of the first view's (for measuring what
  // sharing saves).
  WebKitWebView* new_view(WebKitUserContentManager* content, WebKitSettings* settings, bool spelling = false,
                          bool own_process = false);
  // `view` is going; `successor`, a view still open, if any, keeps the web process for the next.
  void view_gone(WebKitWebView* view, WebKitWebView* successor);

 private:
  WebKitWebContext* context();
  // Spelling dictionaries cost tens of MB and a few hundred ms to load: they load at the first key
  // typed, and go again after a long spell without typing.
  static gboolean on_key(GtkWidget*, GdkEvent*, gpointer self);
  void load_spelling();
  void schedule_release(guint seconds);
  void release_spelling();

  TaskRunner run_task_;
  std::vector<std::string> spelling_languages_;
  bool spelling_loaded_ = false;
  gint64 last_key_us_ = 0;
  guint load_timer_ = 0;
  guint release_timer_ = 0;

  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitWebView> first_view_;  // later views share its web process
};

}  // namespace tivli::gtkshell

// The web context every window's view shares: website data, the app origin's scheme, spell
// checking and downloads; later views join the first one's web process.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/gtk/gobject_ptr.h"

namespace tivli::gtkshell {

// Whether the memory measure `measure` ("pressure", "cache", "features") is switched off in
// TIVLI_LEAN_OFF (a comma list), for measuring what each saves.
bool lean_off(const char* measure);

// Main thread only.
class WebContext {
 public:
  // A new view over `content` with `settings`, in the shared web process.
  WebKitWebView* new_view(WebKitUserContentManager* content, WebKitSettings* settings);
  // `view` is going; `successor`, a view still open, if any, keeps the web process for the next.
  void view_gone(WebKitWebView* view, WebKitWebView* successor);

 private:
  WebKitWebContext* context();

  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitWebView> first_view_;  // later views share its web process
};

}  // namespace tivli::gtkshell

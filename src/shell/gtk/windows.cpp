// Windows by label: creation from the core's description, requests, events, saved state.

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/setup.h"
#include "log/log.h"
#include "policy/policy.h"
#include "bridge/scripts.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/window_state.h"
#include "url/url.h"

// X11 last: its macros (None, Status) would clash with the names above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <cstring>
#undef None
#undef Status

namespace tivli::gtkshell {

using bridge::delivery_script, bridge::emit_script, bridge::kRelayHandler, bridge::kRelayWorld, bridge::page_bridge_script,
    bridge::relay_script;

namespace {

GtkShell* g_shell = nullptr;

void fire(Window* w, shell::WindowEventKind kind) {
  shell::WindowEvent ev{kind};
  on_window_event(g_shell->app(), w->label, ev);
}

// Raw X focus events: focus changes caused by keyboard grabs (a global shortcut being pressed)
// are not the user leaving the window.
GdkFilterReturn focus_filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  auto* xev = static_cast<XEvent*>(xevent);
  if (xev->type != FocusIn && xev->type != FocusOut) return GDK_FILTER_CONTINUE;
  const XFocusChangeEvent& f = xev->xfocus;
  if (f.mode == NotifyGrab || f.mode == NotifyUngrab) return GDK_FILTER_CONTINUE;
  if (f.detail == NotifyPointer || f.detail == NotifyPointerRoot || f.detail == NotifyDetailNone)
    return GDK_FILTER_CONTINUE;
  if (xev->type == FocusOut && f.detail == NotifyInferior) return GDK_FILTER_CONTINUE;
  const bool in = xev->type == FocusIn;
  if (in == w->focused) return GDK_FILTER_CONTINUE;
  w->focused = in;
  // Handlers may hide or destroy windows: run them outside the event filter.
  std::string label = w->label;
  queue_main([label, in] {
    if (Window* win = g_shell->find(label))
      fire(win, in ? shell::WindowEventKind::FocusGained : shell::WindowEventKind::FocusLost);
  });
  return GDK_FILTER_CONTINUE;
}

void on_realize(GtkWidget* widget, gpointer data) {
  GdkWindow* gw = gtk_widget_get_window(widget);
  if (gw && GDK_IS_X11_WINDOW(gw)) gdk_window_add_filter(gw, focus_filter, data);
}

void on_unrealize(GtkWidget* widget, gpointer data) {
  GdkWindow* gw = gtk_widget_get_window(widget);
  if (gw && GDK_IS_X11_WINDOW(gw)) gdk_window_remove_filter(gw, focus_filter, data);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  g_shell->close_request(static_cast<Window*>(data));
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->destroyed) return;
  w->destroyed = true;
  if (w->save_source) g_source_remove(w->save_source);
  w->save_source = 0;
  g_shell->reject_pending(w, "pencere kapandı");
  g_signal_handlers_disconnect_by_data(w->content, w);
  webkit_user_content_manager_unregister_script_message_handler_in_world(w->content, kRelayHandler, kRelayWorld);
  g_shell->view_gone(w->view);
  std::string label = w->label;
  fire(w, shell::WindowEventKind::Destroyed);
  g_shell->forget_window(label);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  g_shell->schedule_state_save(static_cast<Window*>(data));
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->maximized = ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  w->fullscreen = ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  g_shell->schedule_state_save(w);
  return FALSE;
}

void on_visibility(GtkWidget*, gpointer data) { g_shell->schedule_state_save(static_cast<Window*>(data)); }

// Page zoom of the main window: Ctrl+= (or +), Ctrl+- and Ctrl+0, as in a browser.
constexpr double kZoomLevels[] = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

bool zoom_key(WebKitWebView* view, const GdkEventKey* ev) {
  const auto mods = ev->state & gtk_accelerator_get_default_mod_mask();
  // Shift is part of "+" on most layouts (and of "=" on some): it does not matter here.
  if ((mods & ~GDK_SHIFT_MASK) != GDK_CONTROL_MASK) return false;
  const double now = webkit_web_view_get_zoom_level(view);
  double next = now;
  switch (ev->keyval) {
    case GDK_KEY_equal:
    case GDK_KEY_plus:
    case GDK_KEY_KP_Add:
      for (double level : kZoomLevels)
        if (level > now + 0.001) {
          next = level;
          break;
        }
      break;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      for (double level : kZoomLevels)
        if (level < now - 0.001) next = level;
      break;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:
      next = 1.0;
      break;
    default: return false;
  }
  if (next != now) webkit_web_view_set_zoom_level(view, next);
  return true;
}

// The page sees every key before the window's accelerators (GTK's default runs them first): a
// key the page handles, such as one the settings page's shortcut field records, never quits,
// closes or reloads. The web view takes each key and hands back through the main loop those
// the page did not handle; they arrive here again, pass the view unhandled, and only then meet
// the zoom keys, accelerators, mnemonics and the window's own key bindings, in GTK's order.
gboolean on_key(GtkWidget* widget, GdkEventKey* ev, gpointer data) {
  g_shell->note_user_input();
  auto* w = static_cast<Window*>(data);
  auto* window = GTK_WINDOW(widget);
  if (gtk_window_propagate_key_event(window, ev)) return TRUE;
  if (w->label == "main" && zoom_key(w->view, ev)) return TRUE;
  if (gtk_window_activate_key(window, ev)) return TRUE;
  gtk_bindings_activate_event(G_OBJECT(window), ev);
  // Never to GTK's default handler: it would hand the key to the page a second time.
  return TRUE;
}

gboolean on_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
  g_shell->note_user_input();
  auto* w = static_cast<Window*>(data);
  if (ev->type == GDK_BUTTON_PRESS && ev->button == GDK_BUTTON_PRIMARY) {
    w->pressed = true;
    w->press_button = ev->button;
    w->press_x = static_cast<int>(ev->x_root);
    w->press_y = static_cast<int>(ev->y_root);
    w->press_time = ev->time;
  }
  return FALSE;
}

gboolean on_release(GtkWidget*, GdkEventButton* ev, gpointer data) {
  if (ev->button == GDK_BUTTON_PRIMARY) static_cast<Window*>(data)->pressed = false;
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    w->provisional = true;
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document: what the old one still waits for will never be answered.
    g_shell->reject_pending(w, "sayfa değişti, yanıt alınamadı");
    const char* uri = webkit_web_view_get_uri(view);
    w->committed_uri = uri ? uri : "";
    w->provisional = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    w->provisional = false;
    if (g_getenv("TIVLI_TRACE_LOAD")) {
      const char* uri = webkit_web_view_get_uri(view);
      g_print("tivli: load-finished %s %s %" G_GINT64_FORMAT "\n", w->label.c_str(), uri ? uri : "",
              g_get_monotonic_time());
    }
  }
}

// The web process crashed or went over its memory limit: every view it served is blank.
// Reload, so the window comes back by itself; a page that takes the process down again and
// again is left alone after the third end within a minute.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || w->destroyed) return;
  g_shell->reject_pending(w, "sayfa süreci sonlandı, yanıt alınamadı");
  const gint64 now = g_get_monotonic_time();
  std::erase_if(w->web_process_ends, [now](gint64 t) { return now - t > 60 * G_USEC_PER_SEC; });
  w->web_process_ends.push_back(now);
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "bellek sınırı aşıldı" : "çöktü";
  if (w->web_process_ends.size() > 3) {
    log_line(g_shell->app(), "sayfa süreci " + std::string(why) + " (" + w->label + "); yeniden yüklenmiyor");
    return;
  }
  log_line(g_shell->app(), "sayfa süreci " + std::string(why) + " (" + w->label + "); yeniden yükleniyor");
  webkit_web_view_reload(view);
}

// Same-document navigations (history API, fragments) keep the document: follow its address.
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->provisional) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri) w->committed_uri = uri;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Pages never open windows of their own; links meant for a new window go through the opener.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean bridge_message_cb(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer) {
  Window* w = g_shell->find_by_content(content);
  if (!w) {
    webkit_script_message_reply_return_error_message(reply, "pencere yok");
    return TRUE;
  }
  g_shell->on_bridge_message(w, value, reply);
  return TRUE;
}

bool rect_on_a_monitor(int x, int y, int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
    if (x < r.x + r.width && x + width > r.x && y < r.y + r.height && y + height > r.y) return true;
  }
  return false;
}

}  // namespace

void fix_size(GtkWindow* window, int width, int height) {
  GdkGeometry g{};
  g.min_width = g.max_width = width;
  g.min_height = g.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &g, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_resize(window, width, height);
}

namespace {

// Wake-ups so far of WebKit's display-refresh thread in this process: about 60 a second while
// it runs, none while it rests.
long display_refresh_wakeups() {
  long total = 0;
  GDir* dir = g_dir_open("/proc/self/task", 0, nullptr);
  if (!dir) return 0;
  while (const char* tid = g_dir_read_name(dir)) {
    const std::string base = std::string("/proc/self/task/") + tid;
    gchar* comm = nullptr;
    if (!g_file_get_contents((base + "/comm").c_str(), &comm, nullptr, nullptr)) continue;
    const bool vblank = g_str_has_prefix(comm, "VBlankMonitor");
    g_free(comm);
    gchar* status = nullptr;
    if (!vblank || !g_file_get_contents((base + "/status").c_str(), &status, nullptr, nullptr)) continue;
    for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"})
      if (const char* at = std::strstr(status, key)) total += std::strtol(at + std::strlen(key), nullptr, 10);
    g_free(status);
  }
  g_dir_close(dir);
  return total;
}

void on_load_settle(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) g_shell->settle_display_later();
}

gboolean on_shown_or_focused(GtkWidget*, GdkEvent*, gpointer) {
  g_shell->note_user_input();
  return FALSE;
}

}  // namespace

// After a load, WebKit's display refresh sometimes keeps ticking at 60 Hz with nothing to draw
// (the page process wakes for every tick): a few percent of a core for as long as the page shows.
// Unmapping and mapping the views again makes WebKit restart it, and it then stops when idle.
// Measured over a second, three seconds after the last load or input; never while the user acts.
void GtkShell::settle_display_later() {
  if (settle_source_) g_source_remove(settle_source_);
  settle_source_ = g_timeout_add_seconds(3, [](gpointer data) -> gboolean {
    auto* self = static_cast<GtkShell*>(data);
    self->settle_wakeups_ = display_refresh_wakeups();
    self->settle_source_ = g_timeout_add(1000, [](gpointer data) -> gboolean {
      auto* self = static_cast<GtkShell*>(data);
      self->settle_source_ = 0;
      const long ticks = display_refresh_wakeups() - self->settle_wakeups_;
      if (ticks < 30 || g_get_monotonic_time() - self->last_input_us_ < 3 * G_USEC_PER_SEC) return G_SOURCE_REMOVE;
      for (auto& [label, w] : self->windows_) {
        GtkWidget* view = w->destroyed ? nullptr : GTK_WIDGET(w->view);
        if (!view || !gtk_widget_get_mapped(view)) continue;
        gtk_widget_unmap(view);
        gtk_widget_map(view);
      }
      return G_SOURCE_REMOVE;
    }, self);
    return G_SOURCE_REMOVE;
  }, this);
}

void GtkShell::note_user_input() {
  last_input_us_ = g_get_monotonic_time();
  settle_display_later();
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  if (!blink_checked_) {
    blink_checked_ = true;
    gboolean blink = FALSE;
    gint timeout = 10;
    g_object_get(settings, "gtk-cursor-blink", &blink, "gtk-cursor-blink-timeout", &timeout, nullptr);
    // A desktop that does not blink, or blinks for ever, is left as it is.
    blink_managed_ = blink && timeout > 0 && timeout < G_MAXINT / 2;
    blink_timeout_s_ = timeout;
  }
  if (!blink_managed_) return;
  if (blink_stopped_) {
    blink_stopped_ = false;
    g_object_set(settings, "gtk-cursor-blink", TRUE, nullptr);
  }
  if (blink_source_) g_source_remove(blink_source_);
  blink_source_ = g_timeout_add_seconds(
      static_cast<guint>(blink_timeout_s_),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkShell*>(data);
        self->blink_source_ = 0;
        self->blink_stopped_ = true;
        g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr);
        // The caret's last repaint can leave the display refresh running.
        self->settle_display_later();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkShell::view_gone(WebKitWebView* view) {
  if (first_view_ != view) return;
  g_object_unref(first_view_);
  first_view_ = nullptr;
  // Later windows share the web process of one that is still open.
  for (auto& [label, other] : windows_)
    if (!other->destroyed && other->view != view) {
      first_view_ = WEBKIT_WEB_VIEW(g_object_ref(other->view));
      break;
    }
}

void GtkShell::forget_window(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Free after the current signal emission is over.
  Window* raw = it->second.release();
  windows_.erase(it);
  queue_main([raw] { delete raw; });
}

Window* GtkShell::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() || it->second->destroyed ? nullptr : it->second.get();
}

Window* GtkShell::find_by_content(WebKitUserContentManager* content) {
  for (auto& [label, w] : windows_)
    if (w->content == content && !w->destroyed) return w.get();
  return nullptr;
}

Window* GtkShell::active_window() {
  for (auto& [label, w] : windows_)
    if (!w->destroyed && gtk_window_is_active(w->window)) return w.get();
  for (auto& [label, w] : windows_)
    if (!w->destroyed && w->focused) return w.get();
  return find("main");
}

void GtkShell::close_request(Window* w) {
  std::string label = w->label;
  shell::WindowEvent ev{shell::WindowEventKind::CloseRequested};
  on_window_event(app(), label, ev);
  if (ev.cancel_close) return;
  if (Window* still = find(label)) {
    save_state_now(still);
    gtk_widget_destroy(GTK_WIDGET(still->window));
  }
}

bool GtkShell::has_window(const std::string& label) {
  return call_main<bool>([this, label] { return find(label) != nullptr; }).value_or(false);
}

Result<void> GtkShell::create_window(const shell::WindowDesc& desc) {
  return call_main<Result<void>>([this, desc] { return create_window_main(desc); })
      .value_or(fail("uygulama kapanıyor"));
}

Result<void> GtkShell::create_window_main(const shell::WindowDesc& desc) {
  g_shell = this;
  if (desc.label.empty()) return fail("pencere etiketi boş");
  if (find(desc.label)) return fail("\"" + desc.label + "\" etiketli pencere zaten var");
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->label = desc.label;
  w->persist = desc.persist_state;
  w->resizable = desc.resizable;

  GtkWidget* win = gtk_application_window_new(gapp_);
  w->window = GTK_WINDOW(win);
  gtk_window_set_title(w->window, desc.title.c_str());
  gtk_window_set_role(w->window, desc.label.c_str());
  gtk_window_set_default_size(w->window, desc.width, desc.height);
  // A fixed-size window stays resizable for GTK, held by equal minimum and maximum hints: the
  // user cannot resize it, its page still can (window.setSize).
  if (!desc.resizable) fix_size(w->window, desc.width, desc.height);
  gtk_window_set_decorated(w->window, desc.decorations);
  if (desc.always_on_top) gtk_window_set_keep_above(w->window, TRUE);
  if (desc.all_workspaces) gtk_window_stick(w->window);
  if (desc.skip_taskbar) {
    gtk_window_set_skip_taskbar_hint(w->window, TRUE);
    gtk_window_set_skip_pager_hint(w->window, TRUE);
  }
  if (!desc.focused) gtk_window_set_focus_on_map(w->window, FALSE);
  if (desc.center) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  if (desc.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
  }
  if (accel_) gtk_window_add_accel_group(w->window, accel_);

  // Page bridge and relay in every top-level page; the window's own script after them.
  w->content = webkit_user_content_manager_new();
  WebKitUserScript* page = webkit_user_script_new(page_bridge_script(desc.label, bridge_token_).c_str(),
                                                  WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content, page);
  webkit_user_script_unref(page);
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      relay_script(bridge_token_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kRelayWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content, relay);
  webkit_user_script_unref(relay);
  if (!desc.init_script.empty()) {
    WebKitUserScript* init = webkit_user_script_new(desc.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content, init);
    webkit_user_script_unref(init);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content, kRelayHandler, kRelayWorld);
  g_signal_connect(w->content, (std::string("script-message-with-reply-received::") + kRelayHandler).c_str(),
                   G_CALLBACK(bridge_message_cb), w);

  if (g_getenv("TIVLI_EXP_REALIZE")) gtk_widget_realize(win);
  WebKitSettings* settings = webkit_settings_new();
  // The rendering policy chosen at start (run.cpp): CPU rendering without a usable GPU.
  const char* rendering = g_getenv("TIVLI_RENDERING");
  if (!rendering || std::string_view(rendering) != "gpu")
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, g_getenv("TIVLI_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, g_getenv("TIVLI_CONSOLE") != nullptr);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_smooth_scrolling(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  GtkWidget* view;
  if (first_view_) {
    // Every window shares the first one's web process.
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view_, "user-content-manager",
                                   w->content, "settings", settings, nullptr));
  } else {
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "user-content-manager",
                                   w->content, "settings", settings, nullptr));
  }
  g_object_unref(settings);
  w->view = WEBKIT_WEB_VIEW(view);
  g_object_unref(w->content);  // the view holds it from here on
  if (!first_view_) first_view_ = WEBKIT_WEB_VIEW(g_object_ref(view));
  if (desc.transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  if (desc.min_size) gtk_widget_set_size_request(view, desc.min_size->first, desc.min_size->second);

  w->box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_box_pack_end(w->box, view, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->box));

  g_signal_connect(win, "realize", G_CALLBACK(on_realize), w);
  g_signal_connect(win, "unrealize", G_CALLBACK(on_unrealize), w);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), w);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), w);
  g_signal_connect(win, "key-press-event", G_CALLBACK(on_key), w);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_release), w);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_settle), nullptr);
  g_signal_connect(win, "map-event", G_CALLBACK(on_shown_or_focused), nullptr);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_shown_or_focused), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), w);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(view, "create", G_CALLBACK(on_create), w);
  if (w->persist) {
    g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), w);
    g_signal_connect(win, "window-state-event", G_CALLBACK(on_window_state), w);
    g_signal_connect(win, "show", G_CALLBACK(on_visibility), w);
    g_signal_connect(win, "hide", G_CALLBACK(on_visibility), w);
  }

  windows_[desc.label] = std::move(owned);
  if (desc.label == "main" && menubar_) {
    gtk_box_pack_start(w->box, menubar_, FALSE, FALSE, 0);
  }

  bool visible = desc.visible;
  if (w->persist) {
    if (auto saved = load_window_state(window_state_file(), desc.label)) {
      gtk_window_set_default_size(w->window, saved->width, saved->height);
      if (saved->has_position && rect_on_a_monitor(saved->x, saved->y, saved->width, saved->height)) {
        gtk_window_set_position(w->window, GTK_WIN_POS_NONE);
        gtk_window_move(w->window, saved->x, saved->y);
      }
      gtk_window_set_decorated(w->window, saved->decorations);
      if (saved->maximized) gtk_window_maximize(w->window);
      if (saved->fullscreen) gtk_window_fullscreen(w->window);
      visible = saved->visible;
      w->last_state = *saved;
      w->have_last_state = true;
    }
  }

  std::string address = desc.content.app_page
                            ? std::string(policy::kAppOrigin) + "/" +
                                  (desc.content.target.empty() || desc.content.target[0] != '/'
                                       ? desc.content.target
                                       : desc.content.target.substr(1))
                            : desc.content.target;
  webkit_web_view_load_uri(w->view, address.c_str());
  note_user_input();
  gtk_widget_show_all(GTK_WIDGET(w->box));
  if (visible) gtk_widget_show(win);
  else gtk_widget_realize(win);
  return ok();
}

void GtkShell::show(const std::string& label) {
  post_main([this, label] {
    if (Window* w = find(label)) gtk_widget_show(GTK_WIDGET(w->window));
  });
}

void GtkShell::hide(const std::string& label) {
  post_main([this, label] {
    if (Window* w = find(label)) gtk_widget_hide(GTK_WIDGET(w->window));
  });
}

void GtkShell::unminimize(const std::string& label) {
  post_main([this, label] {
    if (Window* w = find(label)) gtk_window_deiconify(w->window);
  });
}

void GtkShell::focus(const std::string& label) {
  post_main([this, label] {
    Window* w = find(label);
    if (!w) return;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window));
    guint32 now = gw && GDK_IS_X11_WINDOW(gw) ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(w->window, now);
    // Without a window manager nobody hands out the input focus: take it ourselves.
    if (gw && GDK_IS_X11_WINDOW(gw) && gtk_widget_get_mapped(GTK_WIDGET(w->window))) {
      GdkScreen* screen = gdk_window_get_screen(gw);
      if (!gdk_x11_screen_supports_net_wm_hint(GDK_X11_SCREEN(screen),
                                               gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW")))
        gdk_window_focus(gw, now);
    }
  });
}

std::optional<bool> GtkShell::is_visible(const std::string& label) {
  return call_main<std::optional<bool>>([this, label]() -> std::optional<bool> {
           Window* w = find(label);
           if (!w) return std::nullopt;
           return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w->window)));
         })
      .value_or(std::nullopt);
}

std::optional<bool> GtkShell::is_focused(const std::string& label) {
  return call_main<std::optional<bool>>([this, label]() -> std::optional<bool> {
           Window* w = find(label);
           if (!w) return std::nullopt;
           if (!gtk_widget_get_visible(GTK_WIDGET(w->window))) return false;
           GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window));
           if (!gw || !GDK_IS_X11_WINDOW(gw)) return static_cast<bool>(gtk_window_is_active(w->window));
           // Ask the X server: a key grab in progress does not move the focus away.
           Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gw));
           ::Window target = GDK_WINDOW_XID(gw);
           ::Window focus_win = 0;
           int revert = 0;
           XGetInputFocus(dpy, &focus_win, &revert);
           for (int depth = 0; focus_win && focus_win != PointerRoot && depth < 32; ++depth) {
             if (focus_win == target) return true;
             ::Window root = 0, parent = 0, *children = nullptr;
             unsigned int n = 0;
             if (!XQueryTree(dpy, focus_win, &root, &parent, &children, &n)) break;
             if (children) XFree(children);
             if (parent == root) break;
             focus_win = parent;
           }
           return false;
         })
      .value_or(std::nullopt);
}

std::optional<std::string> GtkShell::current_url(const std::string& label) {
  return call_main<std::optional<std::string>>([this, label]() -> std::optional<std::string> {
           Window* w = find(label);
           if (!w) return std::nullopt;
           // The document that is there, not one still loading: the page that scripts sent
           // now would reach. Before the first commit, the address being loaded.
           if (!w->committed_uri.empty()) return w->committed_uri;
           const char* uri = webkit_web_view_get_uri(w->view);
           return std::string(uri ? uri : "");
         })
      .value_or(std::nullopt);
}

Result<void> GtkShell::eval(const std::string& label, const std::string& script) {
  post_main([this, label, script] {
    if (Window* w = find(label))
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
  });
  return ok();
}

void GtkShell::deliver(const std::string& label, shell::Delivery delivery,
                       std::function<void(shell::Delivered)> done) {
  // The outcome goes to the command thread, where the core's follow-up work belongs.
  auto finish = [this, done = std::move(done)](shell::Delivered outcome) {
    if (done) commands_.push([done, outcome] { done(outcome); });
  };
  post_main([this, label, delivery = std::move(delivery), finish] {
    Window* w = find(label);
    // The committed document's origin, if it may receive the data. The relay then checks that
    // the document it runs in still has that origin: a document that replaced it meanwhile
    // (a redirect, a navigation of the page's own) gets nothing.
    const auto u = w ? url::parse(w->committed_uri) : std::nullopt;
    if (!w || !u || !u->host || !delivery.may_receive || !delivery.may_receive(w->committed_uri))
      return finish(shell::Delivered::Refused);
    const std::string origin = u->scheme + "://" + u->host_port();
    const std::string script = delivery_script(bridge_token_, {origin}, delivery.method, delivery.args_json);
    auto* pending = new std::function<void(shell::Delivered)>(finish);
    webkit_web_view_evaluate_javascript(
        w->view, script.c_str(), static_cast<gssize>(script.size()), kRelayWorld, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(shell::Delivered)>> finish_it(
              static_cast<std::function<void(shell::Delivered)>*>(data));
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &err);
          std::string answer;
          if (v && jsc_value_is_string(v)) {
            char* t = jsc_value_to_string(v);
            answer = t ? t : "";
            g_free(t);
          }
          g_clear_error(&err);
          if (v) g_object_unref(v);
          (*finish_it)(answer == "delivered" ? shell::Delivered::Yes
                       : answer == "absent"  ? shell::Delivered::NoReceiver
                                             : shell::Delivered::Refused);
        },
        pending);
  });
}

Result<void> GtkShell::emit(const std::string& label, const std::string& event, const std::string& payload_json) {
  if (!nlohmann::json::accept(payload_json)) return fail("olay verisi geçerli JSON değil");
  std::string script = emit_script(bridge_token_, event, payload_json);
  post_main([this, label, script] {
    if (Window* w = find(label))
      webkit_web_view_evaluate_javascript(
          w->view, script.c_str(), static_cast<gssize>(script.size()), kRelayWorld, nullptr, nullptr,
          [](GObject* view, GAsyncResult* result, gpointer) {
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &err);
            if (err && g_getenv("TIVLI_CONSOLE")) g_printerr("tivli: emit failed: %s\n", err->message);
            if (v && g_getenv("TIVLI_CONSOLE")) { char* t = jsc_value_to_string(v); g_printerr("tivli: emit -> %s\n", t); g_free(t); }
            g_clear_error(&err);
            if (v) g_object_unref(v);
          },
          nullptr);
  });
  return ok();
}

// --- saved state of `main` ---

namespace {
gboolean save_later(gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->save_source = 0;
  g_shell->save_state_now(w);
  return G_SOURCE_REMOVE;
}
}  // namespace

void GtkShell::schedule_state_save(Window* w) {
  if (!w->persist || w->destroyed) return;
  // Remember the normal geometry now; maximized and fullscreen keep the size to return to.
  if (!w->maximized && !w->fullscreen && gtk_widget_get_visible(GTK_WIDGET(w->window))) {
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(w->window, &width, &height);
    gtk_window_get_position(w->window, &x, &y);
    w->last_state.width = width;
    w->last_state.height = height;
    w->last_state.x = x;
    w->last_state.y = y;
    w->last_state.has_position = true;
    w->have_last_state = true;
  }
  if (w->save_source) g_source_remove(w->save_source);
  w->save_source = g_timeout_add(400, save_later, w);
}

void GtkShell::save_state_now(Window* w) {
  if (!w->persist) return;
  if (w->save_source) {
    g_source_remove(w->save_source);
    w->save_source = 0;
  }
  WindowState s = w->last_state;
  if (!w->have_last_state) {
    gtk_window_get_size(w->window, &s.width, &s.height);
  }
  s.maximized = w->maximized;
  s.fullscreen = w->fullscreen;
  s.visible = gtk_widget_get_visible(GTK_WIDGET(w->window));
  s.decorations = gtk_window_get_decorated(w->window);
  if (s.width > 0 && s.height > 0) save_window_state(window_state_file(), w->label, s);
}

}  // namespace tivli::gtkshell

// Windows by label: creation from the core's description, requests, events, saved state.
#include "shell/gtk/windows.h"

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "bridge/scripts.h"
#include "glib/gobject_ptr.h"
#include "log/log.h"
#include "platform/dirs.h"
#include "platform/main_thread.h"
#include "policy/policy.h"
#include "ports/entry.h"
#include "shell/gtk/caret.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/plasma_surface.h"
#include "shell/gtk/web_bridge.h"
#include "shell/gtk/web_context.h"
#include "url/url.h"

// X11 last: its macros (None, Status) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#undef None
#undef Status

namespace tivli::gtkshell {

using bridge::kRelayHandler, bridge::kRelayWorld;
using platform::queue_main;

namespace {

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
    case GDK_KEY_KP_Insert: next = 1.0; break;
    default: return false;
  }
  if (next != now) webkit_web_view_set_zoom_level(view, next);
  return true;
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

// Room left around a window for the window manager's frame and title bar.
constexpr int kFrameWidth = 32;
constexpr int kFrameHeight = 64;

// A size larger than the screen's usable area puts the title bar out of reach (1200x820 on a
// 1366x768 laptop): a resizable window's shrinks to fit with its frame, never below the window's
// own minimum. A size the user chose (`saved`) is kept while it fits the area: the frame was fitted
// when it was made.
void set_default_size(GtkWindow* window, const shell::WindowDesc& desc, int width, int height, bool saved,
                      const std::optional<std::pair<int, int>>& at = std::nullopt) {
  if (!desc.resizable) {
    gtk_window_set_default_size(window, width, height);
    return;
  }
  const auto& min = desc.min_size;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor =
      at ? gdk_display_get_monitor_at_point(display, at->first, at->second) : gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  if (monitor && !(saved && width <= area.width && height <= area.height)) {
    width = std::max(std::min(width, area.width - kFrameWidth), min ? min->first : 0);
    height = std::max(std::min(height, area.height - kFrameHeight), min ? min->second : 0);
  }
  gtk_window_set_default_size(window, width, height);
}

}  // namespace

void fix_size(GtkWindow* window, int width, int height) {
  GdkGeometry g{};
  g.min_width = g.max_width = width;
  g.min_height = g.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &g, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_resize(window, width, height);
}

Window::Window(Windows& room, std::string label, bool persist, bool resizable)
    : room_(room), label_(std::move(label)), persist_(persist), resizable_(resizable) {}

// Where the X server speaks XInput 2 (Xwayland under GNOME, for one), GDK takes focus changes as
// XI2 events and the core ones never come: read those as FocusIn/FocusOut with their mode and
// detail (the XI2 values match the core ones).
static bool xi2_focus(XEvent* xev, int& type, int& mode, int& detail) {
  if (xev->type != GenericEvent) return false;
  static int opcode = -1;
  if (opcode < 0) {
    int event = 0, error = 0;
    if (!XQueryExtension(xev->xcookie.display, "XInputExtension", &opcode, &event, &error)) opcode = 0;
  }
  if (!opcode || xev->xcookie.extension != opcode || !xev->xcookie.data) return false;
  if (xev->xcookie.evtype != XI_FocusIn && xev->xcookie.evtype != XI_FocusOut) return false;
  const auto* f = static_cast<const XIFocusInEvent*>(xev->xcookie.data);
  type = f->evtype == XI_FocusIn ? FocusIn : FocusOut;
  mode = f->mode;
  detail = f->detail;
  return true;
}

// Signal handlers: each gets its window, and through it its room, as user data.
struct WindowSignals {
  // Raw X focus events: focus changes caused by keyboard grabs (a global shortcut being pressed)
  // are not the user leaving the window.
  static GdkFilterReturn focus_filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto* xev = static_cast<XEvent*>(xevent);
    int type = xev->type, mode = 0, detail = 0;
    if (type == FocusIn || type == FocusOut) {
      mode = xev->xfocus.mode;
      detail = xev->xfocus.detail;
    } else if (!xi2_focus(xev, type, mode, detail)) {
      return GDK_FILTER_CONTINUE;
    }
    if (mode == NotifyGrab || mode == NotifyUngrab || mode == XINotifyPassiveGrab || mode == XINotifyPassiveUngrab)
      return GDK_FILTER_CONTINUE;
    if (detail == NotifyPointer || detail == NotifyPointerRoot || detail == NotifyDetailNone)
      return GDK_FILTER_CONTINUE;
    if (type == FocusOut && detail == NotifyInferior) return GDK_FILTER_CONTINUE;
    focus_changed(w, type == FocusIn);
    return GDK_FILTER_CONTINUE;
  }

  // Records the focus and tells the core. Handlers may hide or destroy windows: they run
  // outside the event filter or signal that noticed the change.
  static void focus_changed(Window* w, bool in) {
    if (in == w->focused_) return;
    w->focused_ = in;
    std::string label = w->label_;
    Windows* room = &w->room_;
    platform::queue_main([room, label, in] {
      if (Window* win = room->find(label))
        room->fire(win, in ? shell::WindowEventKind::FocusGained : shell::WindowEventKind::FocusLost);
    });
  }

  // Other windowing systems (Wayland): the toplevel's keyboard focus as the compositor reports
  // it. A compositor's own shortcut handling does not take the focus away there.
  static void on_active_changed(GObject* object, GParamSpec*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(object));
    if (!gw || GDK_IS_X11_WINDOW(gw)) return;
    focus_changed(w, gtk_window_is_active(GTK_WINDOW(object)));
  }

  static void on_realize(GtkWidget* widget, gpointer data) {
    GdkWindow* gw = gtk_widget_get_window(widget);
    if (gw && GDK_IS_X11_WINDOW(gw)) gdk_window_add_filter(gw, focus_filter, data);
  }

  static void on_unrealize(GtkWidget* widget, gpointer data) {
    GdkWindow* gw = gtk_widget_get_window(widget);
    if (gw && GDK_IS_X11_WINDOW(gw)) gdk_window_remove_filter(gw, focus_filter, data);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->room_.close_request(w);
    return TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->destroyed_) return;
    Windows& room = w->room_;
    w->destroyed_ = true;
    room.set_live(w->label, false);
    if (w->save_source_) g_source_remove(w->save_source_);
    w->save_source_ = 0;
    if (w->paint_poll_) g_source_remove(w->paint_poll_);
    w->paint_poll_ = 0;
    room.reject_pending(w, "pencere kapandı");
    g_signal_handlers_disconnect_by_data(w->content_, w);
    webkit_user_content_manager_unregister_script_message_handler_in_world(w->content_, kRelayHandler, kRelayWorld);
    WebKitWebView* successor = nullptr;
    for (auto& [label, other] : room.windows_)
      if (!other->destroyed_ && other->view_ != w->view_) {
        successor = other->view_;
        break;
      }
    room.shell_.web_context().view_gone(w->view_, successor);
    std::string label = w->label_;
    room.fire(w, shell::WindowEventKind::Destroyed);
    room.forget(label);
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->room_.schedule_state_save(w);
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->maximized_ = ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    w->fullscreen_ = ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    w->room_.schedule_state_save(w);
    return FALSE;
  }

  static void on_visibility(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->room_.schedule_state_save(w);
  }

  // The page sees every key before the window's accelerators (GTK's default runs them first): a
  // key the page handles, such as one the settings page's shortcut field records, never quits,
  // closes or reloads. The web view takes each key and hands back through the main loop those
  // the page did not handle; they arrive here again, pass the view unhandled, and only then meet
  // the zoom keys, accelerators, mnemonics and the window's own key bindings, in GTK's order.
  static gboolean on_key(GtkWidget* widget, GdkEventKey* ev, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->room_.shell_.caret().note_input();
    auto* window = GTK_WINDOW(widget);
    if (gtk_window_propagate_key_event(window, ev)) return TRUE;
    if (w->label_ == "main" && zoom_key(w->view_, ev)) return TRUE;
    if (gtk_window_activate_key(window, ev)) return TRUE;
    gtk_bindings_activate_event(G_OBJECT(window), ev);
    // Never to GTK's default handler: it would hand the key to the page a second time.
    return TRUE;
  }

  static gboolean on_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->room_.shell_.caret().note_input();
    if (ev->type == GDK_BUTTON_PRESS && ev->button == GDK_BUTTON_PRIMARY) {
      w->pressed_ = true;
      w->press_button_ = ev->button;
      w->press_x_ = static_cast<int>(ev->x_root);
      w->press_y_ = static_cast<int>(ev->y_root);
      w->press_time_ = ev->time;
    }
    return FALSE;
  }

  static gboolean on_release(GtkWidget*, GdkEventButton* ev, gpointer data) {
    if (ev->button == GDK_BUTTON_PRIMARY) static_cast<Window*>(data)->pressed_ = false;
    return FALSE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
      w->provisional_ = true;
    } else if (event == WEBKIT_LOAD_COMMITTED) {
      w->end_app_load();
      // A new document: what the old one still waits for will never be answered.
      w->room_.reject_pending(w, "sayfa değişti, yanıt alınamadı");
      const char* uri = webkit_web_view_get_uri(view);
      w->committed_uri_ = uri ? uri : "";
      w->provisional_ = false;
    } else if (event == WEBKIT_LOAD_FINISHED) {
      w->provisional_ = false;
      if (g_getenv("TIVLI_TRACE_LOAD")) {
        const char* uri = webkit_web_view_get_uri(view);
        g_print("tivli: load-finished %s %s %" G_GINT64_FORMAT "\n", w->label_.c_str(), uri ? uri : "",
                g_get_monotonic_time());
      }
    }
  }

  static void on_load_settle(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* w = static_cast<Window*>(data);
    w->room_.shell_.caret().trace_display();
    // Outside the signal: the handler may make windows.
    std::string label = w->label_;
    Windows* room = &w->room_;
    platform::queue_main([room, label] {
      if (Window* win = room->find(label)) room->fire(win, shell::WindowEventKind::PageLoaded);
    });
  }

  static gboolean on_shown_or_focused(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Window*>(data)->room_.shell_.caret().note_input();
    return FALSE;
  }

  // TIVLI_TRACE_SHOW: when a window is mapped, focused, and first shows its page's pixels (a
  // point of the page is read back from the X server until it is opaque), for the benchmarks.
  static gboolean trace_mapped(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    g_printerr("tivli: window %s mapped %" G_GINT64_FORMAT "\n", w->label_.c_str(), g_get_monotonic_time());
    if (w->paint_poll_) g_source_remove(w->paint_poll_);
    w->paint_polls_ = 0;
    w->paint_poll_ = g_timeout_add(1, trace_painted, w);
    (void)widget;
    return FALSE;
  }

  static gboolean trace_painted(gpointer data) {
    auto* w = static_cast<Window*>(data);
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window_));
    const int width = gw ? gdk_window_get_width(gw) : 0;
    GdkPixbuf* px = gw && width > 0 ? gdk_pixbuf_get_from_window(gw, width / 2, 30, 1, 1) : nullptr;
    const bool opaque = px && (!gdk_pixbuf_get_has_alpha(px) || gdk_pixbuf_get_pixels(px)[3] > 200);
    if (px) g_object_unref(px);
    if (!opaque && ++w->paint_polls_ < 3000) return G_SOURCE_CONTINUE;
    g_printerr("tivli: window %s painted %" G_GINT64_FORMAT "%s\n", w->label_.c_str(), g_get_monotonic_time(),
               opaque ? "" : " (gave up)");
    w->paint_poll_ = 0;
    return G_SOURCE_REMOVE;
  }

  static gboolean trace_focused(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    g_printerr("tivli: window %s focused %" G_GINT64_FORMAT "\n", w->label_.c_str(), g_get_monotonic_time());
    return FALSE;
  }

  // The web process crashed or went over its memory limit: every view it served is blank.
  // Reload, so the window comes back by itself; a page that takes the process down again and
  // again is left alone after the third end within a minute.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || w->destroyed_) return;
    w->room_.reject_pending(w, "sayfa süreci sonlandı, yanıt alınamadı");
    w->end_app_load();
    // A hidden window other than main (the prepared palette) is closed, not reloaded: reloaded,
    // it would start a page process of its own beside main's new one. It is made again when
    // needed, in main's process.
    if (w->label_ != "main" && !gtk_widget_get_visible(GTK_WIDGET(w->window_))) {
      Windows* room = &w->room_;
      platform::queue_main([room, label = w->label_] {
        if (Window* gone = room->find(label)) gtk_widget_destroy(GTK_WIDGET(gone->window_));
      });
      return;
    }
    const gint64 now = g_get_monotonic_time();
    std::erase_if(w->web_process_ends_, [now](gint64 t) { return now - t > 60 * G_USEC_PER_SEC; });
    w->web_process_ends_.push_back(now);
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "bellek sınırı aşıldı" : "çöktü";
    App& app = w->room_.shell_.app();
    if (w->web_process_ends_.size() > 3) {
      log_line(app, "sayfa süreci " + std::string(why) + " (" + w->label_ + "); yeniden yüklenmiyor");
      return;
    }
    log_line(app, "sayfa süreci " + std::string(why) + " (" + w->label_ + "); yeniden yükleniyor");
    webkit_web_view_reload(view);
  }

  // Same-document navigations (history API, fragments) keep the document: follow its address.
  static void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->provisional_) return;
    const char* uri = webkit_web_view_get_uri(view);
    // The app's own load shows its address at once, while the old document still runs.
    if (uri && std::ranges::find(w->app_load_, uri) != w->app_load_.end()) return;
    if (uri) w->committed_uri_ = uri;
  }

  // Returns the address as the engine writes it, so that its navigation is recognised.
  static std::string start_load(WebKitWebView* view, const std::string& address) {
    WebKitURIRequest* request = webkit_uri_request_new(address.c_str());
    std::string written = webkit_uri_request_get_uri(request);
    webkit_web_view_load_request(view, request);
    g_object_unref(request);
    return written;
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->app_load_started_ || !failing_uri || std::ranges::find(w->app_load_, failing_uri) == w->app_load_.end())
      return FALSE;
    // The page it leaves started a navigation of its own, which cancels the app's inside the page
    // process before any policy is asked: the app's load starts again, and the policy holds the
    // page's back meanwhile.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) && w->app_load_tries_ < 5) {
      w->app_load_.resize(1);
      w->app_load_started_ = false;
      Windows* room = &w->room_;
      platform::queue_main([room, label = w->label_, address = w->app_load_.front()] {
        Window* again = room->find(label);
        if (!again || again->app_load_.empty() || again->app_load_.front() != address || again->app_load_started_)
          return;
        again->app_load_tries_++;
        start_load(again->view_, address);
      });
      return FALSE;
    }
    w->end_app_load();
    return FALSE;
  }

  // Whether a navigation must wait for the app's own load: only that load, its redirects and what
  // the user does may navigate while it is under way.
  static bool held_for_app_load(Window* w, WebKitNavigationAction* action, const char* uri) {
    if (w->app_load_.empty()) return false;
    // A load that hangs does not hold the page for good.
    if (g_get_monotonic_time() - w->app_load_since_ > 30 * G_USEC_PER_SEC) {
      w->end_app_load();
      return false;
    }
    if (!w->app_load_started_ && w->app_load_.front() == uri) {
      // Only the fragment changes: the document stays, and nothing can cancel that.
      const std::string_view to(uri), from(w->committed_uri_);
      const auto hash = to.find('#');
      if (hash != std::string_view::npos && from.substr(0, from.find('#')) == to.substr(0, hash)) {
        w->end_app_load();
        w->committed_uri_ = uri;
      } else
        w->app_load_started_ = true;
      return false;
    }
    if (webkit_navigation_action_is_user_gesture(action)) {
      w->end_app_load();
      return false;
    }
    if (w->app_load_started_ && webkit_navigation_action_is_redirect(action)) {
      w->app_load_.emplace_back(uri);
      return false;
    }
    return true;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // Pages never open windows of their own; links meant for a new window go through the opener.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* w = static_cast<Window*>(data);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri) return FALSE;
    // Besides what waits for the app's own load: the main window shows the splash and fleet pages,
    // any page may link to the app origin, and another built-in page loaded there would run where it
    // was never meant to.
    if (held_for_app_load(w, action, uri) ||
        (w->label_ == "main" && policy::is_app_origin(uri) && policy::app_page_window(uri) != "main")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_bridge_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    Windows& room = static_cast<Window*>(data)->room_;
    Window* w = room.find_by_content(content);
    if (!w) {
      webkit_script_message_reply_return_error_message(reply, "pencere yok");
      return TRUE;
    }
    room.shell_.web_bridge().receive(w, value, reply);
    return TRUE;
  }

  static gboolean save_later(gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->save_source_ = 0;
    w->room_.save_state_now(w);
    return G_SOURCE_REMOVE;
  }
};

void Windows::fire(Window* w, shell::WindowEventKind kind) {
  shell::WindowEvent ev{kind};
  shell_.entry().on_window_event(w->label_, ev);
}

void Windows::reject_pending(Window* w, const std::string& why) { shell_.web_bridge().reject_pending(w->label_, why); }

bool Windows::nudge_focused_views() {
  bool any = false;
  for (auto& [label, w] : windows_) {
    GtkWidget* view = w->destroyed_ ? nullptr : GTK_WIDGET(w->view_);
    if (!view || !gtk_widget_get_mapped(view) || !gtk_widget_has_focus(view)) continue;
    // A background one step off and straight back: both reach the page process before its next
    // rendering update, which then repaints with the colour it had. No page can see it.
    GdkRGBA color;
    webkit_web_view_get_background_color(w->view_, &color);
    GdkRGBA step = color;
    step.red += step.red < 0.5 ? 1.0 / 255 : -1.0 / 255;
    webkit_web_view_set_background_color(w->view_, &step);
    webkit_web_view_set_background_color(w->view_, &color);
    any = true;
  }
  return any;
}

void Windows::forget(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Free after the current signal emission is over.
  Window* raw = it->second.release();
  windows_.erase(it);
  set_live(label, false);
  queue_main([raw] { delete raw; });
}

Window* Windows::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() || it->second->destroyed_ ? nullptr : it->second.get();
}

bool Windows::exists(const std::string& label) const {
  std::lock_guard lock(live_mutex_);
  return live_.count(label) != 0;
}

void Windows::set_live(const std::string& label, bool live) {
  std::lock_guard lock(live_mutex_);
  if (live)
    live_.insert(label);
  else
    live_.erase(label);
}

Window* Windows::find_by_content(WebKitUserContentManager* content) {
  for (auto& [label, w] : windows_)
    if (w->content_ == content && !w->destroyed_) return w.get();
  return nullptr;
}

Window* Windows::active() {
  for (auto& [label, w] : windows_)
    if (!w->destroyed_ && gtk_window_is_active(w->window_)) return w.get();
  for (auto& [label, w] : windows_)
    if (!w->destroyed_ && w->focused_) return w.get();
  return find("main");
}

void Windows::close_request(Window* w) {
  std::string label = w->label_;
  shell::WindowEvent ev{shell::WindowEventKind::CloseRequested};
  shell_.entry().on_window_event(label, ev);
  if (ev.cancel_close) return;
  if (Window* still = find(label)) {
    save_state_now(still);
    gtk_widget_destroy(GTK_WIDGET(still->window_));
  }
}

void Windows::shutdown() {
  for (auto& [label, w] : windows_) {
    if (w->destroyed_) continue;
    save_state_now(w.get());
    reject_pending(w.get(), "uygulama kapanıyor");
  }
}

Result<void> Windows::create(const shell::WindowDesc& desc) {
  if (desc.label.empty()) return fail("pencere etiketi boş");
  if (find(desc.label)) return fail("\"" + desc.label + "\" etiketli pencere zaten var");
  auto owned = std::make_unique<Window>(*this, desc.label, desc.persist_state, desc.resizable);
  Window* w = owned.get();

  GtkWidget* win = gtk_application_window_new(shell_.gapp());
  w->window_ = GTK_WINDOW(win);
  gtk_window_set_title(w->window_, desc.title.c_str());
  gtk_window_set_role(w->window_, desc.label.c_str());
  set_default_size(w->window_, desc, desc.width, desc.height, false);
  // A fixed-size window stays resizable for GTK, held by equal minimum and maximum hints: the
  // user cannot resize it, its page still can (window.setSize).
  if (!desc.resizable) fix_size(w->window_, desc.width, desc.height);
  gtk_window_set_decorated(w->window_, desc.decorations);
  if (desc.always_on_top) gtk_window_set_keep_above(w->window_, TRUE);
  if (desc.all_workspaces) gtk_window_stick(w->window_);
  if (desc.skip_taskbar) {
    gtk_window_set_skip_taskbar_hint(w->window_, TRUE);
    gtk_window_set_skip_pager_hint(w->window_, TRUE);
    g_signal_connect(
        win, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer) { plasma_skip_taskbar(GTK_WINDOW(widget)); }), nullptr);
  }
  if (!desc.focused) gtk_window_set_focus_on_map(w->window_, FALSE);
  if (desc.center) gtk_window_set_position(w->window_, GTK_WIN_POS_CENTER);
  if (desc.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
  }
  if (shell_.accel_) gtk_window_add_accel_group(w->window_, shell_.accel_);

  // Page bridge and relay in every top-level page; the window's own script after them.
  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  w->content_ = content.get();
  WebKitUserScript* page =
      webkit_user_script_new(shell_.bridge().page_script(desc.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content_, page);
  webkit_user_script_unref(page);
  WebKitUserScript* relay =
      webkit_user_script_new_for_world(shell_.bridge().relay_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kRelayWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content_, relay);
  webkit_user_script_unref(relay);
  if (!desc.init_script.empty()) {
    WebKitUserScript* init = webkit_user_script_new(desc.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content_, init);
    webkit_user_script_unref(init);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content_, kRelayHandler, kRelayWorld);
  g_signal_connect(w->content_, (std::string("script-message-with-reply-received::") + kRelayHandler).c_str(),
                   G_CALLBACK(WindowSignals::on_bridge_message), w);

  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  // The rendering policy chosen at start (run.cpp): CPU rendering without a usable GPU.
  const char* rendering = g_getenv("TIVLI_RENDERING");
  if (!rendering || std::string_view(rendering) != "gpu")
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings.get(), g_getenv("TIVLI_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), g_getenv("TIVLI_CONSOLE") != nullptr);
  webkit_settings_set_enable_page_cache(settings.get(), FALSE);
  webkit_settings_set_enable_smooth_scrolling(settings.get(), FALSE);
  // Nothing the app or a fleet page shows draws 3D or captures camera or microphone.
  if (!lean_off("features")) {
    webkit_settings_set_enable_webgl(settings.get(), FALSE);
    webkit_settings_set_enable_media_stream(settings.get(), FALSE);
    webkit_settings_set_enable_webrtc(settings.get(), FALSE);
  }
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);

  // The view holds the content manager and the settings from here on.
  // TIVLI_OWN_PROCESS=<label>: that window's pages in a process of their own (benchmarks only).
  const char* own = g_getenv("TIVLI_OWN_PROCESS");
  w->view_ = shell_.web_context().new_view(w->content_, settings.get(), desc.spell_check, own && desc.label == own);
  GtkWidget* view = GTK_WIDGET(w->view_);
  if (desc.transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view_, &clear);
  }
  if (desc.min_size) gtk_widget_set_size_request(view, desc.min_size->first, desc.min_size->second);

  w->box_ = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_box_pack_end(w->box_, view, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->box_));

  using S = WindowSignals;
  g_signal_connect(win, "realize", G_CALLBACK(S::on_realize), w);
  g_signal_connect(win, "unrealize", G_CALLBACK(S::on_unrealize), w);
  g_signal_connect(win, "delete-event", G_CALLBACK(S::on_delete), w);
  g_signal_connect(win, "destroy", G_CALLBACK(S::on_destroy), w);
  g_signal_connect(view, "button-press-event", G_CALLBACK(S::on_press), w);
  g_signal_connect(win, "key-press-event", G_CALLBACK(S::on_key), w);
  g_signal_connect(view, "button-release-event", G_CALLBACK(S::on_release), w);
  g_signal_connect(view, "load-changed", G_CALLBACK(S::on_load_changed), w);
  g_signal_connect(view, "load-changed", G_CALLBACK(S::on_load_settle), w);
  g_signal_connect(win, "map-event", G_CALLBACK(S::on_shown_or_focused), w);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(S::on_shown_or_focused), w);
  g_signal_connect(win, "notify::is-active", G_CALLBACK(S::on_active_changed), w);
  if (g_getenv("TIVLI_TRACE_SHOW")) {
    g_signal_connect(win, "map-event", G_CALLBACK(S::trace_mapped), w);
    g_signal_connect(win, "focus-in-event", G_CALLBACK(S::trace_focused), w);
  }
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(S::on_web_process_terminated), w);
  g_signal_connect(view, "load-failed", G_CALLBACK(S::on_load_failed), w);
  g_signal_connect(view, "notify::uri", G_CALLBACK(S::on_uri_changed), w);
  g_signal_connect(view, "decide-policy", G_CALLBACK(S::on_decide_policy), w);
  g_signal_connect(view, "create", G_CALLBACK(S::on_create), w);
  if (w->persist_) {
    g_signal_connect(win, "configure-event", G_CALLBACK(S::on_configure), w);
    g_signal_connect(win, "window-state-event", G_CALLBACK(S::on_window_state), w);
    g_signal_connect(win, "show", G_CALLBACK(S::on_visibility), w);
    g_signal_connect(win, "hide", G_CALLBACK(S::on_visibility), w);
  }

  windows_[desc.label] = std::move(owned);
  set_live(desc.label, true);
  if (desc.label == "main" && shell_.menubar_) gtk_box_pack_start(w->box_, shell_.menubar_, FALSE, FALSE, 0);

  bool visible = desc.visible;
  if (w->persist_) apply_saved_state(w, desc, visible);

  std::string address = desc.content.app_page ? std::string(policy::kAppOrigin) + "/" +
                                                    (desc.content.target.empty() || desc.content.target[0] != '/'
                                                         ? desc.content.target
                                                         : desc.content.target.substr(1))
                                              : desc.content.target;
  webkit_web_view_load_uri(w->view_, address.c_str());
  shell_.caret().note_input();
  gtk_widget_show_all(GTK_WIDGET(w->box_));
  if (visible)
    gtk_widget_show(win);
  else
    gtk_widget_realize(win);
  return ok();
}

void Windows::apply_saved_state(Window* w, const shell::WindowDesc& desc, bool& visible) {
  auto saved = window_state::load(platform::dirs::window_state_file(), w->label_);
  if (!saved) return;
  // Saved on a larger screen, the size may not fit this one.
  set_default_size(w->window_, desc, saved->width, saved->height, true,
                   saved->has_position ? std::make_optional(std::make_pair(saved->x, saved->y)) : std::nullopt);
  if (saved->has_position && rect_on_a_monitor(saved->x, saved->y, saved->width, saved->height)) {
    gtk_window_set_position(w->window_, GTK_WIN_POS_NONE);
    gtk_window_move(w->window_, saved->x, saved->y);
  }
  gtk_window_set_decorated(w->window_, saved->decorations);
  if (saved->maximized) gtk_window_maximize(w->window_);
  if (saved->fullscreen) gtk_window_fullscreen(w->window_);
  visible = saved->visible;
  w->last_state_ = *saved;
  w->have_last_state_ = true;
}

void Windows::set_activation_token(const std::string& token) {
  if (token.empty()) return;
  activation_token_ = token;
  // The launch's own handling (a deep link on the command thread) comes within this time.
  activation_until_ = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
}

void Windows::focus(const std::string& label) {
  Window* w = find(label);
  if (!w) return;
  if (!activation_token_.empty()) {
    const std::string token = std::exchange(activation_token_, std::string());
    if (g_get_monotonic_time() < activation_until_) {
      // X11: sets _NET_STARTUP_ID, whose startup sequence carries the launch's time; Wayland:
      // xdg-activation with the token. Either way the compositor grants the focus.
      gtk_widget_show(GTK_WIDGET(w->window_));
      gtk_window_deiconify(w->window_);
      gtk_window_set_startup_id(w->window_, token.c_str());
      gtk_window_present(w->window_);
      log_line(shell_.app(), "pencere öne getirildi (etkinleştirme belirteciyle): " + label);
      return;
    }
  }
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window_));
  guint32 now = gw && GDK_IS_X11_WINDOW(gw) ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(w->window_, now);
  // Without a window manager nobody hands out the input focus: take it ourselves.
  if (gw && GDK_IS_X11_WINDOW(gw) && gtk_widget_get_mapped(GTK_WIDGET(w->window_))) {
    GdkScreen* screen = gdk_window_get_screen(gw);
    if (!gdk_x11_screen_supports_net_wm_hint(GDK_X11_SCREEN(screen),
                                             gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW")))
      gdk_window_focus(gw, now);
  }
}

std::optional<bool> Windows::is_focused(const std::string& label) {
  Window* w = find(label);
  if (!w) return std::nullopt;
  if (!gtk_widget_get_visible(GTK_WIDGET(w->window_))) return false;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window_));
  if (!gw || !GDK_IS_X11_WINDOW(gw)) return static_cast<bool>(gtk_window_is_active(w->window_));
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
}

std::optional<std::string> Windows::current_url(const std::string& label) {
  Window* w = find(label);
  if (!w) return std::nullopt;
  if (!w->committed_uri_.empty()) return w->committed_uri_;
  const char* uri = webkit_web_view_get_uri(w->view_);
  return std::string(uri ? uri : "");
}

void Windows::set_size(const std::string& label, int width, int height) {
  Window* w = find(label);
  if (!w) return;
  if (w->resizable_)
    gtk_window_resize(w->window_, width, height);
  else
    fix_size(w->window_, width, height);
}

void Windows::start_dragging(const std::string& label) {
  Window* w = find(label);
  if (!w || !w->pressed_) return;
  gtk_window_begin_move_drag(w->window_, static_cast<int>(w->press_button_), w->press_x_, w->press_y_, w->press_time_);
  w->pressed_ = false;
}

void Windows::eval(const std::string& label, const std::string& script) {
  if (Window* w = find(label))
    webkit_web_view_evaluate_javascript(w->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void Windows::load(const std::string& label, const std::string& address) {
  Window* w = find(label);
  if (!w) return;
  w->app_load_started_ = false;
  w->app_load_tries_ = 0;
  w->app_load_since_ = g_get_monotonic_time();
  w->app_load_.assign(1, WindowSignals::start_load(w->view_, address));
}

void Windows::call(const std::string& label, const bridge::ScriptCall& call,
                   std::function<void(std::optional<std::string>)> done) {
  Window* w = find(label);
  if (!w) {
    if (done) done(std::nullopt);
    return;
  }
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  // A GVariant string must be UTF-8, or GLib refuses it; the data is the core's JSON, so this
  // only guards against a text that slipped through unchecked.
  for (const auto& [name, value] : call.args)
    g_variant_builder_add(
        &args, "{sv}", name.c_str(),
        g_variant_new_take_string(g_utf8_make_valid(value.c_str(), static_cast<gssize>(value.size()))));
  using Done = std::function<void(std::optional<std::string>)>;
  webkit_web_view_call_async_javascript_function(
      w->view_, call.body.c_str(), static_cast<gssize>(call.body.size()), g_variant_builder_end(&args), kRelayWorld,
      nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* err = nullptr;
        auto v = GObjectPtr<JSCValue>::adopt(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &err));
        if (!done) {
          // An event: nothing awaits it, the console may follow it.
          if (err && g_getenv("TIVLI_CONSOLE")) g_printerr("tivli: emit failed: %s\n", err->message);
          if (v && g_getenv("TIVLI_CONSOLE")) {
            char* t = jsc_value_to_string(v.get());
            g_printerr("tivli: emit -> %s\n", t);
            g_free(t);
          }
          g_clear_error(&err);
          return;
        }
        std::optional<std::string> answer;
        if (v && jsc_value_is_string(v.get())) {
          char* t = jsc_value_to_string(v.get());
          answer = t ? t : "";
          g_free(t);
        }
        g_clear_error(&err);
        (*done)(std::move(answer));
      },
      done ? new Done(std::move(done)) : nullptr);
}

// --- saved state ---

void Windows::schedule_state_save(Window* w) {
  if (!w->persist_ || w->destroyed_) return;
  // Remember the normal geometry now; maximized and fullscreen keep the size to return to.
  if (!w->maximized_ && !w->fullscreen_ && gtk_widget_get_visible(GTK_WIDGET(w->window_))) {
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(w->window_, &width, &height);
    gtk_window_get_position(w->window_, &x, &y);
    w->last_state_.width = width;
    w->last_state_.height = height;
    w->last_state_.x = x;
    w->last_state_.y = y;
    w->last_state_.has_position = true;
    w->have_last_state_ = true;
  }
  if (w->save_source_) g_source_remove(w->save_source_);
  w->save_source_ = g_timeout_add(400, WindowSignals::save_later, w);
}

void Windows::save_state_now(Window* w) {
  if (!w->persist_) return;
  if (w->save_source_) {
    g_source_remove(w->save_source_);
    w->save_source_ = 0;
  }
  window_state::WindowState s = w->last_state_;
  if (!w->have_last_state_) gtk_window_get_size(w->window_, &s.width, &s.height);
  s.maximized = w->maximized_;
  s.fullscreen = w->fullscreen_;
  s.visible = gtk_widget_get_visible(GTK_WIDGET(w->window_));
  s.decorations = gtk_window_get_decorated(w->window_);
  // A failed save keeps the previous geometry; nothing else depends on it.
  if (s.width > 0 && s.height > 0) (void)window_state::save(platform::dirs::window_state_file(), w->label_, s);
}

}  // namespace tivli::gtkshell

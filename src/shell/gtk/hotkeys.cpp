#include "shell/gtk/hotkeys.h"

#include "app/app.h"
#include "cli/gnome_keys.h"
#include "linux_desktop/portal_request.h"
#include "linux_desktop/portal_shortcuts.h"
#include "log/log.h"
#include "platform/main_thread.h"
#include "ports/entry.h"
#include "shell/gtk/gtk_shell.h"
#include "state/state.h"

#include <gtk/gtk.h>
#include <keybinder.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

// X11 last: its macros (None, Status) would clash with the names above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef None
#undef Status

namespace tivli::gtkshell {

using platform::call_main;
using platform::on_main_thread;

namespace {
// The keysym the current layout puts at the key's place (first level), so "I" grabs the
// key in the I position even where that key types "ı", and ";" grabs the key that types "ş".
std::optional<std::string> layout_keysym(const std::string& key) {
  const auto position = shortcuts::key_position(key);
  GdkDisplay* display = gdk_display_get_default();
  if (!position || !display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* xd = GDK_DISPLAY_XDISPLAY(display);
  XkbDescPtr xkb = XkbGetMap(xd, 0, XkbUseCoreKbd);
  if (!xkb) return std::nullopt;
  int keycode = 0;
  if (XkbGetNames(xd, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys) {
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code && keycode == 0; ++kc) {
      if (std::strncmp(xkb->names->keys[kc].name, position->data(),
                       std::min<size_t>(position->size() + 1, XkbKeyNameLength)) == 0)
        keycode = kc;
    }
  }
  XkbFreeKeyboard(xkb, 0, True);
  if (keycode == 0) return std::nullopt;
  XkbStateRec state{};
  XkbGetState(xd, XkbUseCoreKbd, &state);
  guint keyval = 0;
  if (!gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(display), guint(keycode), GdkModifierType(0),
                                           state.group, &keyval, nullptr, nullptr, nullptr) ||
      keyval == 0 || keyval == GDK_KEY_VoidSymbol)
    return std::nullopt;
  const char* name = gdk_keyval_name(keyval);
  return name ? std::optional<std::string>(name) : std::nullopt;
}

// The keysym at the key's place in the current layout, else the layout-free name the shortcut
// parser gives it.
std::optional<std::string> keysym_name(const std::string& key) {
  if (auto at_place = layout_keysym(key)) return at_place;
  return shortcuts::keysym_name(key);
}

bool wayland_session() {
  const char* type = g_getenv("XDG_SESSION_TYPE");
  const char* display = g_getenv("WAYLAND_DISPLAY");
  return (type && g_ascii_strcasecmp(type, "wayland") == 0) || (display && *display);
}

// The portal knows the application by the id its desktop file carries, and must be told it
// before any other portal call on this connection, once: the connection carries the mark.
void register_with_portal(GDBusConnection* conn) {
  static constexpr const char* kMark = "tivli-portal-host-registered";
  if (g_object_get_data(G_OBJECT(conn), kMark)) return;
  g_object_set_data(G_OBJECT(conn), kMark, GINT_TO_POINTER(1));
  GApplication* app = g_application_get_default();
  const char* id = app ? g_application_get_application_id(app) : nullptr;
  if (id) (void)linux_desktop::register_host_app_id(conn, id);
}
}  // namespace

Hotkeys::Hotkeys(Handler on_press) : on_press_(std::move(on_press)) {}

Hotkeys::~Hotkeys() {
  if (filtering_ && gdk_display_get_default())
    gdk_window_remove_filter(gdk_get_default_root_window(), on_x_event, this);
}

void Hotkeys::decide() {
  if (backend_ != Backend::Undecided) return;
  if (!wayland_session()) {
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) {
      backend_ = Backend::X11;
    } else {
      backend_ = Backend::None;
      none_reason_ = "genel kısayollar yalnız X11 oturumunda ya da masaüstü portalıyla çalışır";
      none_summary_ = "X11 oturumu da masaüstü portalı da yok";
    }
    return;
  }
  // Key grabs through XWayland fire only while one of our windows has focus: on Wayland only
  // the portal gives global shortcuts.
  GError* error = nullptr;
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!conn) {
    backend_ = Backend::None;
    none_summary_ = "oturum veri yolu yok";
    none_reason_ = std::string("bu Wayland masaüstü genel kısayol sunmuyor: oturum veri yolu yok (") +
                   (error ? error->message : "") + ")";
    g_clear_error(&error);
    return;
  }
  register_with_portal(conn);
  auto portal = std::make_unique<linux_desktop::PortalGlobalShortcuts>(
      [this](const linux_desktop::PortalShortcut& s) {
        auto it = bound_.find(s.id);
        if (it != bound_.end()) on_press_(it->second);
      },
      conn);
  g_object_unref(conn);
  if (auto version = portal->available(); !version) {
    backend_ = Backend::None;
    none_summary_ = "masaüstü portalında genel kısayollar yok";
    none_reason_ =
        "bu Wayland masaüstü uygulamalara genel kısayol sunmuyor (masaüstü portalında GlobalShortcuts yok: " +
        version.error() + ")";
    return;
  }
  portal_ = std::move(portal);
  backend_ = Backend::Portal;
}

shell::ShortcutSupport Hotkeys::support() {
  decide();
  shell::ShortcutSupport s;
  s.backend = backend_ == Backend::Portal ? shell::ShortcutSupport::Backend::Portal
              : backend_ == Backend::X11  ? shell::ShortcutSupport::Backend::X11
                                          : shell::ShortcutSupport::Backend::None;
  s.reason = none_summary_.empty() ? none_reason_ : none_summary_;
  s.detail = none_reason_;
  return s;
}

void Hotkeys::register_all(std::vector<shell::GlobalShortcut> list,
                           std::function<void(std::vector<Result<void>>)> done) {
  decide();
  release_all();
  if (backend_ == Backend::X11) {
    std::vector<Result<void>> results;
    for (const auto& g : list) results.push_back(grab(g.shortcut));
    done(std::move(results));
    return;
  }
  if (backend_ == Backend::None) {
    done(std::vector<Result<void>>(list.size(), fail(none_reason_)));
    return;
  }
  std::vector<linux_desktop::PortalShortcut> wanted;
  for (const auto& g : list) wanted.push_back({g.id, g.description, g.text});
  portal_->bind(wanted, [this, list, done = std::move(done)](linux_desktop::BindReport report) {
    if (report.portal_failed && bound_.empty()) {
      // Offered but unable to bind (another desktop's portal backend, say): for the user that is
      // no portal at all, with the same words and the same alternatives.
      std::string why = "masaüstü portalı kısayolları bağlayamadı";
      for (const auto& o : report.outcomes)
        if (!o.trigger) {
          why += ": " + o.trigger.error();
          break;
        }
      backend_ = Backend::None;
      none_summary_ = "masaüstü portalı kısayolları bağlayamıyor";
      none_reason_ = "bu Wayland masaüstü uygulamalara genel kısayol sunmuyor (" + why + ")";
      done(std::vector<Result<void>>(list.size(), fail(none_reason_)));
      return;
    }
    std::vector<Result<void>> results;
    for (const auto& g : list) {
      Result<void> r = fail("masaüstü bu kısayolu bağlamadı");
      for (const auto& o : report.outcomes) {
        if (o.shortcut.id != g.id) continue;
        if (o.acts) bound_[g.id] = g.shortcut;
        if (o.trigger) {
          r = ok();
        } else {
          r = o.trigger.failure();
        }
        break;
      }
      results.push_back(std::move(r));
    }
    done(std::move(results));
  });
}

void Hotkeys::on_grabbed_key(const char* keystring, void* data) {
  auto* self = static_cast<Hotkeys*>(data);
  auto it = self->grabbed_.find(keystring);
  if (it == self->grabbed_.end()) return;
  // A held key repeats its press: only the first of a hold acts.
  const uint32_t time = keybinder_get_current_event_time();
  if (!self->gate_.press(keystring, time, time)) return;
  if (g_getenv("TIVLI_TRACE_SHOW"))
    g_printerr("tivli: hotkey %s %" G_GINT64_FORMAT "\n", keystring, g_get_monotonic_time());
  self->on_press_(it->second.shortcut);
}

// The grab makes the X server report the grabbed key's release to the root window: it ends the
// hold, so the next press acts again.
GdkFilterReturn Hotkeys::on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<Hotkeys*>(data);
  const auto* ev = static_cast<const XEvent*>(xevent);
  if (ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
  for (const auto& [keystring, grab] : self->grabbed_)
    if (grab.keycode == int(ev->xkey.keycode)) self->gate_.release(keystring, uint32_t(ev->xkey.time));
  return GDK_FILTER_CONTINUE;
}

Result<void> Hotkeys::grab(const shortcuts::Shortcut& s) {
  const std::string shown = shortcuts::to_string(s);
  auto key = keysym_name(s.key);
  if (!key) return fail("bu tuş genel kısayol olamaz: " + s.key);
  std::string keystring;
  if (s.mods & shortcuts::kCtrl) keystring += "<Control>";
  if (s.mods & shortcuts::kAlt) keystring += "<Alt>";
  if (s.mods & shortcuts::kShift) keystring += "<Shift>";
  if (s.mods & shortcuts::kSuper) keystring += "<Super>";
  keystring += *key;
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return fail("genel kısayollar yalnız X11 oturumunda çalışır");
  if (!keybinder_ready_) {
    keybinder_init();
    // Cooked accelerators would fold Shift into the keysym: Shift combinations never fire.
    keybinder_set_use_cooked_accelerators(FALSE);
    keybinder_ready_ = true;
  }
  if (!filtering_) {
    // Releases reach the root window, where the grabs are.
    gdk_window_add_filter(gdk_get_default_root_window(), on_x_event, this);
    filtering_ = true;
  }
  if (grabbed_.count(keystring)) return fail(shown + " bu uygulamada zaten kayıtlı");
  if (!keybinder_bind(keystring.c_str(), on_grabbed_key, this))
    return fail(shown + " kaydedilemedi: tuş birleşimini başka bir uygulama tutuyor");
  const KeySym sym = XStringToKeysym(key->c_str());
  const int keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(GDK_DISPLAY_XDISPLAY(display), sym);
  grabbed_[keystring] = {s, keycode};
  return ok();
}

void Hotkeys::release_all() {
  for (auto& [keystring, g] : grabbed_) keybinder_unbind_all(keystring.c_str());
  grabbed_.clear();
  gate_.clear();
  if (portal_) portal_->unbind();
  bound_.clear();
}

// --- the shell's port ---

void GtkShell::on_hotkey(const shortcuts::Shortcut& s) { entry().on_shortcut(s, shell::ShortcutState::Pressed); }

void GtkShell::register_shortcuts(std::vector<shell::GlobalShortcut> list,
                                  std::function<void(std::vector<Result<void>>)> done) {
  const size_t n = list.size();
  auto shared_done = std::make_shared<std::function<void(std::vector<Result<void>>)>>(std::move(done));
  const bool handed = call_main<bool>([this, list = std::move(list), shared_done]() mutable {
                        hotkeys_.register_all(std::move(list), std::move(*shared_done));
                        return true;
                      }).value_or(false);
  if (!handed && *shared_done) (*shared_done)(std::vector<Result<void>>(n, fail("uygulama kapanıyor")));
}

shell::ShortcutSupport GtkShell::shortcut_support() {
  auto s = call_main<shell::ShortcutSupport>([this] { return hotkeys_.support(); })
               .value_or(shell::ShortcutSupport{shell::ShortcutSupport::Backend::None, "uygulama kapanıyor", false, "",
                                                "none", "uygulama kapanıyor"});
  // GNOME's own custom keybindings can run the command-line actions.
  const char* desktop = g_getenv("XDG_CURRENT_DESKTOP");
  if (!desktop || !g_strrstr(desktop, "GNOME")) {
    s.keybindings_reason = "masaüstü GNOME değil";
  } else if (auto gnome = cli::gnome::available(); !gnome) {
    s.keybindings_reason = gnome.error();
  } else {
    s.desktop_keybindings = true;
    using cli::gnome::Installed;
    const Installed state = cli::gnome::installed_state(app().state().settings(), executable().string());
    s.keybindings_installed = state == Installed::Current ? "current" : state == Installed::Stale ? "stale" : "none";
  }
  return s;
}

// The program resolved at start: /proc/self/exe names "<path> (deleted)" once an upgrade has
// replaced the file, and the keys must run the program installed at <path>.
Result<void> GtkShell::add_desktop_keybindings(const Settings& settings) {
  auto added = cli::gnome::add_gnome_shortcuts(settings, {}, executable().string());
  if (!added) {
    log_line(app(), "GNOME kısayolları eklenemedi: " + added.error());
    return added;
  }
  std::string what;
  if (auto list = cli::gnome::bindings_for(settings, executable().string()))
    for (const auto& b : *list) what += (what.empty() ? "" : ", ") + b.binding + " → " + b.command;
  log_line(app(), "GNOME kısayolları eklendi: " + what);
  return added;
}

Result<void> GtkShell::remove_desktop_keybindings() {
  auto removed = cli::gnome::remove_gnome_shortcuts();
  log_line(app(), removed ? std::string("GNOME kısayolları kaldırıldı")
                          : "GNOME kısayolları kaldırılamadı: " + removed.error());
  return removed;
}

void GtkShell::unregister_all_shortcuts() {
  if (on_main_thread())
    hotkeys_.release_all();
  else
    call_main<bool>([this] {
      hotkeys_.release_all();
      return true;
    });
}

}  // namespace tivli::gtkshell

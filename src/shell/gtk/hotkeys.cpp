#include "shell/gtk/hotkeys.h"

#include "app/setup.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/main_thread.h"

#include <gtk/gtk.h>
#include <keybinder.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

// X11 last: its macros (None, Status) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <gdk/gdkx.h>
#undef None
#undef Status

namespace tivli::gtkshell {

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
  if (!gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(display), guint(keycode),
                                           GdkModifierType(0), state.group, &keyval, nullptr, nullptr,
                                           nullptr) ||
      keyval == 0 || keyval == GDK_KEY_VoidSymbol)
    return std::nullopt;
  const char* name = gdk_keyval_name(keyval);
  return name ? std::optional<std::string>(name) : std::nullopt;
}

std::optional<std::string> keysym_name(const std::string& key) {
  if (auto at_place = layout_keysym(key)) return at_place;
  static const std::pair<const char*, const char*> named[] = {
      {"Space", "space"}, {"Up", "Up"}, {"Down", "Down"}, {"Left", "Left"}, {"Right", "Right"},
      {"Enter", "Return"}, {"Tab", "Tab"}, {"Backspace", "BackSpace"}, {"Delete", "Delete"},
      {"Escape", "Escape"}, {"Home", "Home"}, {"End", "End"}, {"PageUp", "Page_Up"},
      {"PageDown", "Page_Down"}, {"Insert", "Insert"}, {"+", "plus"}, {",", "comma"}, {".", "period"},
      {"-", "minus"}, {"=", "equal"}, {"/", "slash"}, {"\\", "backslash"}, {";", "semicolon"},
      {"'", "apostrophe"}, {"`", "grave"}, {"[", "bracketleft"}, {"]", "bracketright"},
      {"PrintScreen", "Print"}};
  for (auto& [from, to] : named)
    if (key == from) return std::string(to);
  if (key.size() == 1 && g_ascii_isalpha(key[0])) return std::string(1, g_ascii_tolower(key[0]));
  if (key.size() == 1 && g_ascii_isdigit(key[0])) return key;
  if (key.size() >= 2 && key[0] == 'F' && g_ascii_isdigit(key[1])) {
    int n = std::atoi(key.c_str() + 1);
    if (n >= 1 && n <= 24) return key;
  }
  return std::nullopt;
}
}  // namespace

void Hotkeys::on_grabbed_key(const char* keystring, void* data) {
  auto* self = static_cast<Hotkeys*>(data);
  auto it = self->grabbed_.find(keystring);
  if (it == self->grabbed_.end()) return;
  self->on_key_(it->second, shell::ShortcutState::Pressed);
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
  if (!ready_) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
      return fail("genel kısayollar yalnız X11 oturumunda çalışır");
    keybinder_init();
    // Cooked accelerators would fold Shift into the keysym: Shift combinations never fire.
    keybinder_set_use_cooked_accelerators(FALSE);
    ready_ = true;
  }
  if (grabbed_.count(keystring)) return fail(shown + " bu uygulamada zaten kayıtlı");
  if (!keybinder_bind(keystring.c_str(), on_grabbed_key, this))
    return fail(shown + " kaydedilemedi: tuş birleşimini başka bir uygulama tutuyor");
  grabbed_[keystring] = s;
  return ok();
}

void Hotkeys::release_all() {
  for (auto& [keystring, s] : grabbed_) keybinder_unbind_all(keystring.c_str());
  grabbed_.clear();
}

// --- the shell's port ---

void GtkShell::on_hotkey(const shortcuts::Shortcut& s, shell::ShortcutState state) {
  on_shortcut(app(), s, state);
}

Result<void> GtkShell::register_shortcut(const shortcuts::Shortcut& s) {
  return call_main<Result<void>>([this, s] { return hotkeys_.grab(s); }).value_or(fail("uygulama kapanıyor"));
}

void GtkShell::unregister_all_shortcuts() {
  if (on_main_thread()) hotkeys_.release_all();
  else call_main<bool>([this] { hotkeys_.release_all(); return true; });
}

}  // namespace tivli::gtkshell

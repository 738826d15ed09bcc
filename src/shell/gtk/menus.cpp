// Application menu bar: items, accelerators, and the standard items carried out here.
#include "shell/gtk/menus.h"

#include "config/manifest.h"
#include "platform/main_thread.h"
#include "ports/entry.h"
#include "shell/gtk/gtk_shell.h"

namespace tivli::gtkshell {

using platform::call_main;

namespace {

// Key and modifiers in the form GTK takes; mods of 0 means the key alone.
struct Accel {
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
};

// Menu accelerators ("Cmd+Shift+H") read by the shortcut parser in its menu meaning: "Cmd" is Control.
std::optional<Accel> parse_menu_accel(const std::string& text) {
  const auto parsed = shortcuts::parse_accelerator(text, shortcuts::Use::Menu);
  if (!parsed) return std::nullopt;
  // The parsed key goes through its keysym name, since GDK looks key values up by name. A key
  // without a name fails like an unreadable text.
  const auto name = shortcuts::keysym_name(parsed->key);
  if (!name) return std::nullopt;
  Accel a;
  a.key = gdk_keyval_from_name(name->c_str());
  // GDK answers an unknown name with VoidSymbol, which no key press produces; turning it down here
  // lets build_item report the shortcut.
  if (a.key == 0 || a.key == GDK_KEY_VoidSymbol) return std::nullopt;
  // Each flag is added on its own, so "Cmd+Shift+H" ends with GDK_CONTROL_MASK and GDK_SHIFT_MASK
  // set. The casts are needed because C++ turns an OR of enum values into an int.
  if (parsed->mods & shortcuts::kCtrl) a.mods = GdkModifierType(a.mods | GDK_CONTROL_MASK);
  if (parsed->mods & shortcuts::kShift) a.mods = GdkModifierType(a.mods | GDK_SHIFT_MASK);
  if (parsed->mods & shortcuts::kAlt) a.mods = GdkModifierType(a.mods | GDK_MOD1_MASK);
  if (parsed->mods & shortcuts::kSuper) a.mods = GdkModifierType(a.mods | GDK_SUPER_MASK);
  return a;
}

// Standard items keep a Linux label when the core gives none.
const char* default_label(shell::StandardItem s) {
  using S = shell::StandardItem;
  switch (s) {
    case S::About: return "Hakkında";
    case S::Hide: return "Gizle";
    case S::ShowAll: return "Tümünü Göster";
    case S::Quit: return "Çık";
    case S::Undo: return "Geri Al";
    case S::Redo: return "Yinele";
    case S::Cut: return "Kes";
    case S::Copy: return "Kopyala";
    case S::Paste: return "Yapıştır";
    case S::SelectAll: return "Tümünü Seç";
    case S::Fullscreen: return "Tam Ekran";
    case S::Minimize: return "Küçült";
    case S::Maximize: return "Büyüt";
    case S::CloseWindow: return "Pencereyi Kapat";
    default: return "";
  }
}

// Keys shown beside a standard item. `real`: installed as an accelerator; editing keys are
// only shown, the web view handles them itself (and pages see the key events).
struct StdKey {
  guint key;
  GdkModifierType mods;
  bool real;
};
std::optional<StdKey> standard_key(shell::StandardItem s) {
  using S = shell::StandardItem;
  const auto ctrl = GDK_CONTROL_MASK;
  const auto ctrl_shift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  switch (s) {
    case S::Undo: return StdKey{GDK_KEY_z, ctrl, false};
    case S::Redo: return StdKey{GDK_KEY_z, ctrl_shift, false};
    case S::Cut: return StdKey{GDK_KEY_x, ctrl, false};
    case S::Copy: return StdKey{GDK_KEY_c, ctrl, false};
    case S::Paste: return StdKey{GDK_KEY_v, ctrl, false};
    case S::SelectAll: return StdKey{GDK_KEY_a, ctrl, false};
    case S::Quit: return StdKey{GDK_KEY_q, ctrl, true};
    case S::CloseWindow: return StdKey{GDK_KEY_w, ctrl, true};
    case S::Fullscreen: return StdKey{GDK_KEY_F11, GdkModifierType(0), true};
    default: return std::nullopt;
  }
}

// A window that has not been realized has no GdkWindow yet and counts as not having the state.
bool window_has_state(GtkWindow* w, GdkWindowState flag) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  return gw && (gdk_window_get_state(gw) & flag);
}

// Keeps a separator only between two other items: [sep, Cut, sep, sep, Copy, sep] becomes [Cut,
// sep, Copy], and a list of nothing but separators becomes empty.
void collapse_separators(std::vector<shell::MenuItem>& items) {
  std::vector<shell::MenuItem> out;
  for (auto& it : items) {
    bool sep = it.standard == shell::StandardItem::Separator;
    if (sep && (out.empty() || out.back().standard == shell::StandardItem::Separator)) continue;
    out.push_back(it);
  }
  while (!out.empty() && out.back().standard == shell::StandardItem::Separator) out.pop_back();
  items = std::move(out);
}

}  // namespace

void Menus::on_app_item(GtkMenuItem* item, gpointer self) {
  auto* menus = static_cast<Menus*>(self);
  // The id string belongs to the menu item, which frees it; it is only borrowed for this call.
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tivli-id"));
  menus->shell_.entry().on_menu_event(id ? id : "");
}

void Menus::on_standard_item(GtkMenuItem* item, gpointer self) {
  auto s = static_cast<shell::StandardItem>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "tivli-standard")));
  static_cast<Menus*>(self)->run_standard(s);
}

void Menus::run_standard(shell::StandardItem item) {
  using S = shell::StandardItem;
  // Null when no window is active, so each case below that acts on a window checks it first.
  Window* w = shell_.active_window();
  switch (item) {
    case S::About: {
      GdkPixbuf* logo = shell_.default_icon_pixbuf(128);
      gtk_show_about_dialog(w ? w->window : nullptr, "program-name", config::kProductName, "version", config::kVersion,
                            "comments", config::kDescription, "logo", logo, nullptr);
      // The dialog's logo property holds a reference of its own, so the one held here is dropped.
      if (logo) g_object_unref(logo);
      break;
    }
    case S::Hide:
      hidden_by_hide_.clear();
      // Only windows visible at this moment are recorded, so ShowAll does not bring up one that
      // was already hidden for another reason.
      for (auto& [label, win] : shell_.windows())
        if (!win->destroyed && gtk_widget_get_visible(GTK_WIDGET(win->window))) {
          hidden_by_hide_.push_back(label);
          gtk_widget_hide(GTK_WIDGET(win->window));
        }
      break;
    case S::ShowAll:
      // Labels are kept instead of pointers, so a window that went away in the meantime is just
      // not found and is skipped.
      for (const auto& label : hidden_by_hide_)
        if (Window* win = shell_.find(label)) gtk_widget_show(GTK_WIDGET(win->window));
      hidden_by_hide_.clear();
      break;
    case S::Quit: shell_.exit(0); break;
    case S::Undo:
    case S::Redo:
    case S::Cut:
    case S::Copy:
    case S::Paste:
    case S::SelectAll: {
      if (!w) break;
      // SelectAll is the last branch because it is the only case left once the other five are
      // ruled out.
      const char* cmd = item == S::Undo    ? WEBKIT_EDITING_COMMAND_UNDO
                        : item == S::Redo  ? WEBKIT_EDITING_COMMAND_REDO
                        : item == S::Cut   ? WEBKIT_EDITING_COMMAND_CUT
                        : item == S::Copy  ? WEBKIT_EDITING_COMMAND_COPY
                        : item == S::Paste ? WEBKIT_EDITING_COMMAND_PASTE
                                           : WEBKIT_EDITING_COMMAND_SELECT_ALL;
      webkit_web_view_execute_editing_command(w->view, cmd);
      break;
    }
    case S::Fullscreen:
      if (!w) break;
      // GTK 3 can be asked whether a window is maximized but not whether it is fullscreen, so this
      // toggle reads the GDK window state.
      if (window_has_state(w->window, GDK_WINDOW_STATE_FULLSCREEN))
        gtk_window_unfullscreen(w->window);
      else
        gtk_window_fullscreen(w->window);
      break;
    case S::Minimize:
      if (w) gtk_window_iconify(w->window);
      break;
    case S::Maximize:
      if (!w) break;
      if (gtk_window_is_maximized(w->window))
        gtk_window_unmaximize(w->window);
      else
        gtk_window_maximize(w->window);
      break;
    case S::CloseWindow:
      if (w) shell_.close_request(w);
      break;
    default: break;
  }
}

// Returns a floating widget for the caller's menu to take over. Application items carry their id
// and report through on_app_item; standard ones carry their enum value and end in run_standard.
// The one failure is an application item whose accelerator cannot be read.
Result<GtkWidget*> Menus::build_item(const shell::MenuItem& item) {
  using S = shell::StandardItem;
  if (item.standard == S::Separator) return gtk_separator_menu_item_new();
  std::string label = item.label.empty() ? default_label(item.standard) : item.label;
  GtkWidget* mi = gtk_menu_item_new_with_label(label.c_str());
  if (item.standard == S::None) {
    // The id is copied because the widget outlives `item`; g_free runs when the widget goes.
    g_object_set_data_full(G_OBJECT(mi), "tivli-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(mi, "activate", G_CALLBACK(on_app_item), this);
    if (!item.accelerator.empty()) {
      auto a = parse_menu_accel(item.accelerator);
      if (!a) {
        // Nothing has taken the floating reference yet, so it is sunk and then dropped to free the
        // item.
        g_object_ref_sink(mi);
        g_object_unref(mi);
        return fail("geçersiz menü kısayolu: " + item.accelerator);
      }
      // Before the first set_app_menu there is no accelerator group: the shortcut is still
      // checked, but not installed.
      if (accel_) gtk_widget_add_accelerator(mi, "activate", accel_, a->key, a->mods, GTK_ACCEL_VISIBLE);
    }
    return mi;
  }
  g_object_set_data(G_OBJECT(mi), "tivli-standard", GINT_TO_POINTER(static_cast<int>(item.standard)));
  g_signal_connect(mi, "activate", G_CALLBACK(on_standard_item), this);
  if (auto k = standard_key(item.standard)) {
    // Without a group even a real key is only drawn on the label. Cut takes the else branch in any
    // case: Ctrl+X is shown, and the key press still reaches the page.
    if (k->real && accel_)
      gtk_widget_add_accelerator(mi, "activate", accel_, k->key, k->mods, GTK_ACCEL_VISIBLE);
    else
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(mi))), k->key, k->mods);
  }
  return mi;
}

Result<void> GtkShell::set_app_menu(const shell::MenuBar& bar) {
  // The lambda holds its own copy of `bar`, independent of the caller's. When call_main brings
  // back no result, the caller gets the shutting-down error.
  return call_main<Result<void>>([this, bar] { return menus_.set_app_menu(bar); }).value_or(fail("uygulama kapanıyor"));
}

// Builds the whole new bar before touching the current one, so a bad item returns an error and
// leaves the old bar in place.
Result<void> Menus::set_app_menu(const shell::MenuBar& menu_bar) {
  // The group is made once and kept across later menus, so windows get it a single time here.
  if (!accel_) {
    accel_ = gtk_accel_group_new();
    for (auto& [label, w] : shell_.windows())
      if (!w->destroyed) gtk_window_add_accel_group(w->window, accel_);
  }
  GtkWidget* menubar = gtk_menu_bar_new();
  for (const auto& sub : menu_bar.submenus) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.label.c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accel_);
    // Filtering has to come before collapsing: [About, sep, Services, sep, Quit] loses Services,
    // which leaves two separators side by side, and collapse_separators then makes it [About, sep,
    // Quit].
    std::vector<shell::MenuItem> items;
    for (const auto& it : sub.items) {
      // No Linux counterpart: the desktop's services menu and hiding other applications.
      if (it.standard == shell::StandardItem::Services || it.standard == shell::StandardItem::HideOthers) continue;
      items.push_back(it);
    }
    collapse_separators(items);
    for (const auto& it : items) {
      auto mi = build_item(it);
      if (!mi) {
        g_object_ref_sink(menubar);
        g_object_unref(menubar);
        return mi.failure();
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), *mi);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(menubar), top);
  }
  // Destroying takes the old bar out of its box and its accelerators out of the group; the unref
  // then gives back the reference taken when it was stored.
  if (bar_) {
    gtk_widget_destroy(bar_);
    g_object_unref(bar_);
  }
  bar_ = menubar;
  // This reference is for bar_ itself. The floating one stays for the box to take, so the pointer
  // remains valid even if the main window is destroyed first.
  g_object_ref(bar_);
  // Having no main window yet is not an error: the bar waits in bar_, unpacked.
  if (Window* main = shell_.find("main")) {
    gtk_box_pack_start(main->box, bar_, FALSE, FALSE, 0);
    gtk_widget_show_all(bar_);
  }
  return ok();
}

}  // namespace tivli::gtkshell

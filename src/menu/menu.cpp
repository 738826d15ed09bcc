/*
 * Builds the menu bar and carries out the items picked from it. app_menu assembles plain data,
 * install_app_menu gives it to the shell, and an activation comes back to handle_menu_event as an
 * item identifier. That identifier is copied into a job for the command queue, where run_menu_item
 * compares it with the ones it knows. The identifier strings are the only link between the two
 * halves, so a renamed one must change in both.
 */
#include "menu/menu.h"

#include "app/app.h"
#include "quick/quick.h"
#include "screenshot/screenshot.h"
#include "windows/windows.h"

namespace tivli {
namespace {

using shell::MenuItem;
using shell::StandardItem;

MenuItem item(std::string id, std::string label, std::string accel = {}) {
  return MenuItem{StandardItem::None, std::move(id), std::move(label), std::move(accel)};
}
// Leaves the identifier empty, so no branch of run_menu_item can match such an item; its kind
// alone tells the shell what is meant.
MenuItem standard(StandardItem kind, std::string label = {}) { return MenuItem{kind, {}, std::move(label), {}}; }
MenuItem separator() { return MenuItem{StandardItem::Separator, {}, {}, {}}; }

}  // namespace

shell::MenuBar app_menu() {
  shell::MenuBar bar;
  bar.submenus.push_back(
      {"Tivli",
       {standard(StandardItem::About, "Tivli Hakkında"), separator(), item("settings", "Ayarlar…", "Cmd+,"),
        item("update", "Güncellemeleri Denetle…"), separator(), standard(StandardItem::Services), separator(),
        standard(StandardItem::Hide, "Tivli'yi Gizle"), standard(StandardItem::HideOthers, "Diğerlerini Gizle"),
        standard(StandardItem::ShowAll, "Tümünü Göster"), separator(), standard(StandardItem::Quit, "Tivli'den Çık")}});
  bar.submenus.push_back(
      {"Düzen",
       {standard(StandardItem::Undo, "Geri Al"), standard(StandardItem::Redo, "Yinele"), separator(),
        standard(StandardItem::Cut, "Kes"), standard(StandardItem::Copy, "Kopyala"),
        standard(StandardItem::Paste, "Yapıştır"), standard(StandardItem::SelectAll, "Tümünü Seç")}});
  // Each identifier here needs its branch in run_menu_item: one without a branch is dropped there
  // with no message.
  bar.submenus.push_back({"Görünüm",
                          {item("reload", "Yenile", "Cmd+R"), separator(), item("home", "Ana Sayfa", "Cmd+Shift+H"),
                           item("studio", "Studio", "Cmd+Shift+U"), separator(), item("quick", "Hızlı Sor"),
                           item("screenshot", "Ekran Görüntüsünü Sohbete Ekle"), separator(),
                           standard(StandardItem::Fullscreen, "Tam Ekran")}});
  bar.submenus.push_back({"Pencere",
                          {standard(StandardItem::Minimize, "Küçült"), standard(StandardItem::Maximize, "Büyüt"),
                           separator(), standard(StandardItem::CloseWindow, "Pencereyi Kapat")}});
  return bar;
}

Result<void> install_app_menu(App& app) { return app.shell().set_app_menu(app_menu()); }

namespace {
// Runs as a job on the command queue. "show" and "quit" are accepted although app_menu does not
// offer them; its own quit entry is a standard item without an identifier.
void run_menu_item(App& app, const std::string& id) {
  auto& sh = app.shell();
  if (id == "show") {
    show_main(app);
  } else if (id == "home") {
    navigate_main(app, "/");
  } else if (id == "studio") {
    navigate_main(app, "/studio");
  } else if (id == "reload") {
    // Without a main window there is no page to reload, and the item does nothing.
    if (sh.has_window(kMainLabel)) (void)sh.eval(kMainLabel, "window.location.reload()");
  } else if (id == "quick") {
    (void)open_quick(app);
  } else if (id == "settings") {
    (void)open_settings(app);
  } else if (id == "screenshot") {
    (void)screenshot_to_chat(app);
  } else if (id == "update") {
    // The closure holds only a reference to `app`, which must outlive the task.
    sh.spawn_task([&app] { app.updates.menu_check(app); });
  } else if (id == "quit") {
    sh.exit(0);
  }
}
}  // namespace

// Activations arrive on the main thread; the work goes to the command queue, behind the
// shortcuts, links and page commands already there.
void handle_menu_event(App& app, const std::string& id) {
  (void)app.shell().run_on_commands([&app, id] { run_menu_item(app, id); });
}

}  // namespace tivli

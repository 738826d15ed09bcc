/*
 * Describes the tray icon with its menu, has the shell create it, and toggles the main window on a
 * left click.
 */
#include "tray/tray.h"

#include "app/app.h"
#include "badge/badge.h"
#include "windows/windows.h"

namespace tivli {

shell::TrayDesc tray_desc() {
  using shell::MenuItem;
  using shell::StandardItem;
  auto item = [](const char* id, const char* label) { return MenuItem{StandardItem::None, id, label, {}}; };
  const MenuItem sep{StandardItem::Separator, {}, {}, {}};
  shell::TrayDesc d;
  d.id = kTrayId;
  d.tooltip = kTrayTooltip;
  d.menu = {item("show", "Tivli'yi Göster"),
            item("quick", "Hızlı Sor"),
            item("screenshot", "Ekran Görüntüsünü Sohbete Ekle"),
            item("studio", "Studio'yu Aç"),
            sep,
            item("reload", "Yenile"),
            item("settings", "Ayarlar…"),
            item("update", "Güncellemeleri Denetle…"),
            sep,
            item("quit", "Çıkış")};
  // The left click already toggles the window in handle_tray_event, so it must not open the menu
  // as well.
  d.menu_on_left_click = false;
  return d;
}

Result<void> build_tray(App& app) {
  if (!app.shell().has_default_icon()) return fail("uygulama ikonu bulunamadı");
  return app.shell().create_tray(tray_desc());
}

void handle_tray_event(App& app, const shell::TrayEvent& event) {
  // Acting on the release alone gives one toggle per click; reacting to the press too would undo
  // it.
  if (event.kind == shell::TrayEventKind::Click && event.button == shell::MouseButton::Left &&
      event.state == shell::ButtonState::Up) {
    toggle_main(app);
  }
}

}  // namespace tivli

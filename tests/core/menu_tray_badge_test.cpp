/*
 * Checks what the app menu, the tray icon and the badge show, and which shell actions a menu
 * choice or tray click leads to. The handlers run against the fixture's fake shell, which records
 * calls as strings: a case clears the record, fires one event and reads the record back as soon as
 * the handler returns. The badge cases also read the log and the fake dock and tray, whose state
 * carries over from one case to the next.
 */
#include "badge/badge.h"
#include "fixture.h"
#include "menu/menu.h"
#include "tray/tray.h"

namespace tivli::testing {
namespace {

using Calls = std::vector<std::string>;
using shell::StandardItem;

TEST(Menu, StructureLabelsAndAccelerators) {
  const auto bar = app_menu();
  ASSERT_EQ(bar.submenus.size(), 4u);
  EXPECT_EQ(bar.submenus[0].label, "Tivli");
  EXPECT_EQ(bar.submenus[1].label, "Düzen");
  EXPECT_EQ(bar.submenus[2].label, "Görünüm");
  EXPECT_EQ(bar.submenus[3].label, "Pencere");
  EXPECT_EQ(bar.submenus[0].items.size(), 12u);
  EXPECT_EQ(bar.submenus[1].items.size(), 7u);
  EXPECT_EQ(bar.submenus[2].items.size(), 9u);
  EXPECT_EQ(bar.submenus[3].items.size(), 4u);
  Calls app_items;
  for (const auto& sub : bar.submenus) {
    for (const auto& i : sub.items) {
      // Items with a standard role are skipped here and covered by the counts above: 12 + 7 + 9 +
      // 4 = 32 items, of which seven are the app's own.
      if (i.standard == StandardItem::None) app_items.push_back(i.id + "|" + i.label + "|" + i.accelerator);
    }
  }
  EXPECT_EQ(app_items, (Calls{"settings|Ayarlar…|Cmd+,", "update|Güncellemeleri Denetle…|", "reload|Yenile|Cmd+R",
                              "home|Ana Sayfa|Cmd+Shift+H", "studio|Studio|Cmd+Shift+U", "quick|Hızlı Sor|",
                              "screenshot|Ekran Görüntüsünü Sohbete Ekle|"}));
  // Both labels belong to standard items, absent from the list above; each is the last of its
  // submenu.
  EXPECT_EQ(bar.submenus[0].items[11].label, "Tivli'den Çık");
  EXPECT_EQ(bar.submenus[3].items[3].label, "Pencereyi Kapat");
}

class MenuTest : public CoreTest {
 protected:
  MenuTest() {
    Settings s;
    // The home and studio cases expect this address, studio with its path appended.
    s.server_url = "http://127.0.0.1:48160/";
    set_settings_in_state(s);
    add_window("main");
  }
};

TEST_F(MenuTest, IdentifiersToActions) {
  int menu_checks = 0;
  // A counter replaces the update check. It must be 1 after the table, so the spawned task has run
  // and no other id reached it.
  app.updates.menu_check = [&](App&) { ++menu_checks; };
  const struct {
    const char* id;
    // The whole record, in order. An id that matches nothing, such as Quit with a capital, still
    // makes the hop to the queue but does nothing after it.
    Calls calls;
  } cases[] = {
      // Every item's work runs on the command queue.
      {"show", {"run_on_commands", "show main", "unminimize main", "focus main"}},
      {"home", {"run_on_commands", "load main http://127.0.0.1:48160/", "show main", "focus main"}},
      {"studio", {"run_on_commands", "load main http://127.0.0.1:48160/studio", "show main", "focus main"}},
      {"reload", {"run_on_commands", "eval main window.location.reload()"}},
      {"quick", {"run_on_commands", "create quick"}},
      {"settings", {"run_on_commands", "create settings"}},
      {"update", {"run_on_commands", "spawn_task"}},
      {"quit", {"run_on_commands", "exit 0"}},
      {"Quit", {"run_on_commands"}},
      {"", {"run_on_commands"}},
  };
  for (const auto& c : cases) {
    shell.clear_calls();
    handle_menu_event(app, c.id);
    EXPECT_EQ(shell.calls(), c.calls) << c.id;
  }
  EXPECT_EQ(menu_checks, 1);
  shell.clear_calls();
  handle_menu_event(app, "screenshot");
  EXPECT_EQ(shell.calls_starting("spawn_task").size(), 1u);  // the capture waits on the task pool
}

TEST_F(MenuTest, TrayMenuAndClicks) {
  const auto d = tray_desc();
  EXPECT_EQ(d.id, "tivli-tray");
  EXPECT_EQ(d.tooltip, "Tivli — ajan filosu");
  EXPECT_FALSE(d.title);
  EXPECT_FALSE(d.menu_on_left_click);
  Calls items;
  for (const auto& i : d.menu) items.push_back(i.standard == StandardItem::Separator ? "-" : i.id + "|" + i.label);
  EXPECT_EQ(items, (Calls{"show|Tivli'yi Göster", "quick|Hızlı Sor", "screenshot|Ekran Görüntüsünü Sohbete Ekle",
                          "studio|Studio'yu Aç", "-", "reload|Yenile", "settings|Ayarlar…",
                          "update|Güncellemeleri Denetle…", "-", "quit|Çıkış"}));

  using shell::ButtonState;
  using shell::MouseButton;
  using shell::TrayEventKind;
  // A click arrives as Down and then Up; acting on the release alone gives one action per click.
  const struct {
    shell::TrayEvent event;
    bool toggles;
  } clicks[] = {
      {{TrayEventKind::Click, MouseButton::Left, ButtonState::Up}, true},
      {{TrayEventKind::Click, MouseButton::Left, ButtonState::Down}, false},
      {{TrayEventKind::Click, MouseButton::Right, ButtonState::Up}, false},
      {{TrayEventKind::Click, MouseButton::Middle, ButtonState::Up}, false},
      {{TrayEventKind::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
      {{TrayEventKind::Enter, MouseButton::Left, ButtonState::Up}, false},
  };
  for (const auto& c : clicks) {
    shell.clear_calls();
    handle_tray_event(app, c.event);
    // Any recorded call counts as a reaction; which calls they are is not compared.
    EXPECT_EQ(!shell.calls().empty(), c.toggles);
  }
  shell.icon = false;
  EXPECT_EQ(error_of(build_tray(app)), std::optional<std::string>("uygulama ikonu bulunamadı"));
}

TEST_F(MenuTest, BadgeTable) {
  ASSERT_TRUE(build_tray(app));
  const struct {
    // Zero and negative counts act as no count: after 5 shows a badge, nullopt, 0 and -2 each
    // leave it empty, and the log names the resulting value rather than the argument.
    std::optional<int64_t> count;
    const char* log;
    std::optional<std::string> shown;
    std::string tooltip;
  } cases[] = {
      {5, "rozet: Some(5)", "5", "Tivli — 5 bekleyen"},
      {std::nullopt, "rozet: None", std::nullopt, "Tivli — ajan filosu"},
      {0, "rozet: None", std::nullopt, "Tivli — ajan filosu"},
      {-2, "rozet: None", std::nullopt, "Tivli — ajan filosu"},
      {1000, "rozet: Some(1000)", "1000", "Tivli — 1000 bekleyen"},
      {INT64_MAX, "rozet: Some(9223372036854775807)", "9223372036854775807", "Tivli — 9223372036854775807 bekleyen"},
  };
  for (const auto& c : cases) {
    set_badge(app, c.count);
    EXPECT_EQ(log_messages(shell).back(), c.log);
    EXPECT_EQ(shell.dock_badge, c.shown);
    EXPECT_EQ(shell.trays["tivli-tray"].first, c.shown);
    EXPECT_EQ(shell.trays["tivli-tray"].second, c.tooltip);
  }
  // Setting off: nothing changes, nothing is logged.
  Settings off;
  off.badge = false;
  set_settings_in_state(off);
  set_badge(app, 3);
  // Six table rows gave six log lines, so the switched-off call added none; the dock still shows
  // the last row's value.
  EXPECT_EQ(log_messages(shell).size(), std::size(cases));
  EXPECT_EQ(shell.dock_badge, std::optional<std::string>("9223372036854775807"));
  // Missing main window skips only the dock badge.
  set_settings_in_state(Settings{});
  shell.windows.clear();
  shell.clear_calls();
  set_badge(app, 2);
  EXPECT_EQ(shell.calls(), (Calls{"tray_title tivli-tray 2", "tray_tooltip tivli-tray Tivli — 2 bekleyen"}));
}

}  // namespace
}  // namespace tivli::testing

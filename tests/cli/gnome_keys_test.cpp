/*
 * Follows a shortcut from the settings into GNOME's custom keybindings. binding_from_accelerator
 * translates the key, bindings_for combines it with a path and a command, and with_ours merges the
 * paths into the user's list; these are tested on plain values. The GnomeStore tests then run
 * add_gnome_shortcuts, installed_state and remove_gnome_shortcuts against schemas compiled into a
 * temporary folder and a memory backend, so the real desktop settings stay untouched. Those tests
 * share one Store, and read back through it what the functions wrote.
 */
#include "cli/gnome_keys.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

namespace tivli::cli::gnome {
namespace {

TEST(GnomeKeys, SettingsShortcutsInGnomesForm) {
  struct Case {
    const char* accelerator;
    const char* binding;  // nullptr: cannot be bound
  };
  // Modifiers come out in a fixed order, so "Shift+CmdOrCtrl+S" gives "<Control><Shift>s", and the
  // key becomes a keysym name: E turns into e, a comma into comma. In "Ctrl++" the last plus is
  // the key itself. Refused are a key without a keysym of its own (IntlRo), an unknown modifier
  // (Hyper) and a text without a main key.
  const Case cases[] = {
      {"CmdOrCtrl+Shift+Space", "<Control><Shift>space"},
      {"CmdOrCtrl+Shift+E", "<Control><Shift>e"},
      {"Shift+CmdOrCtrl+S", "<Control><Shift>s"},
      {"Alt+Super+F5", "<Alt><Super>F5"},
      {"Ctrl+7", "<Control>7"},
      {"Ctrl+Alt+Up", "<Control><Alt>Up"},
      {"Ctrl+PageDown", "<Control>Page_Down"},
      {"Ctrl+,", "<Control>comma"},
      {"Ctrl++", "<Control>plus"},
      {"Ctrl+;", "<Control>semicolon"},
      {"Ctrl+Enter", "<Control>Return"},
      {"Super+PrintScreen", "<Super>Print"},
      {"Ctrl+Numpad7", "<Control>KP_7"},
      {"Ctrl+KeyQ", "<Control>q"},
      {"Ctrl+IntlRo", nullptr},
      {"", nullptr},
      {"Ctrl+Shift", nullptr},
      {"Hyper+A", nullptr},
  };
  for (const auto& c : cases) {
    const auto r = binding_from_accelerator(c.accelerator);
    if (c.binding) {
      // This has to be an assertion, since the next line reads the value, which exists only on
      // success.
      ASSERT_TRUE(r.ok()) << c.accelerator << ": " << r.error();
      EXPECT_EQ(*r, c.binding) << c.accelerator;
    } else {
      EXPECT_FALSE(r.ok()) << c.accelerator << " gave " << (r.ok() ? *r : "");
    }
  }
}

TEST(GnomeKeys, EntriesRunTheActionsAndSkipAnEmptySetting) {
  // The default settings supply the quick-ask and screenshot shortcuts, so switching off toggle
  // leaves two entries, in that order.
  Settings s;
  s.toggle_shortcut = "";
  auto b = bindings_for(s, "/opt/tivli desktop/bin/tivli-desktop");
  ASSERT_TRUE(b.ok()) << b.error();
  ASSERT_EQ(b->size(), 2u);
  EXPECT_EQ((*b)[0].path, std::string(kPathBase) + "tivli-quick-ask/");
  EXPECT_EQ((*b)[0].binding, "<Control><Shift>space");
  EXPECT_EQ((*b)[0].command, "'/opt/tivli desktop/bin/tivli-desktop' --quick-ask") << "quoted as GNOME splits it";
  EXPECT_EQ((*b)[1].path, std::string(kPathBase) + "tivli-screenshot/");
  EXPECT_EQ((*b)[1].command, "'/opt/tivli desktop/bin/tivli-desktop' --screenshot");

  s.toggle_shortcut = "CmdOrCtrl+Shift+E";
  b = bindings_for(s, "tivli-desktop");
  ASSERT_TRUE(b.ok());
  // A program name without special characters stays unquoted, unlike the path with a space above.
  // Toggle is the last entry, which is why back() finds it.
  EXPECT_EQ(b->back().command, "tivli-desktop --toggle");
  EXPECT_EQ(b->back().binding, "<Control><Shift>e");

  // One shortcut that cannot be converted fails the whole list, even though the other two are
  // valid. The error starts with the setting's name, so the user learns which one to change.
  s.screenshot_shortcut = "Ctrl+IntlYen";
  b = bindings_for(s, "tivli-desktop");
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().rfind("screenshot_shortcut: ", 0), 0u) << b.error();
}

TEST(GnomeKeys, OnlyOurPathsAreReplacedTheUsersStayInOrder) {
  const std::string base(kPathBase);
  EXPECT_TRUE(is_ours(base + "tivli-toggle/"));
  // An entry is ours only if its last part begins with "tivli-" directly under the base path.
  // "xtivli-toggle" fails on the beginning of the name, "/elsewhere/tivli-toggle/" on the base.
  for (const std::string& p :
       std::vector<std::string>{base + "custom0/", base + "xtivli-toggle/", "/elsewhere/tivli-toggle/", ""})
    EXPECT_FALSE(is_ours(p)) << p;
  // Traced: custom0 is kept, tivli-old is dropped as ours, custom1 is kept, the second custom0 is
  // dropped as a duplicate, and the new tivli-quick-ask goes to the end.
  EXPECT_EQ(with_ours({base + "custom0/", base + "tivli-old/", base + "custom1/", base + "custom0/"},
                      {base + "tivli-quick-ask/"}),
            (std::vector<std::string>{base + "custom0/", base + "custom1/", base + "tivli-quick-ask/"}));
  // With no new entries the same merge amounts to a removal.
  EXPECT_EQ(with_ours({base + "tivli-toggle/"}, {}), std::vector<std::string>{});
}

// The settings daemon's two schemas as the desktop installs them (only the keys used here),
// compiled into a folder of the test's own, with an in-memory backend.
class GnomeStore : public ::testing::Test {
 protected:
  void SetUp() override {
    gchar* compiler = g_find_program_in_path("glib-compile-schemas");
    // Skipping returns from SetUp before anything is created, which leaves dir_ empty and both
    // pointers null for TearDown.
    if (!compiler) GTEST_SKIP() << "glib-compile-schemas not installed";
    g_free(compiler);
    // The process id keeps test processes running at the same time out of each other's folders.
    dir_ = std::filesystem::temp_directory_path() / ("tivli-schemas-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // compiler reads it. The first schema has a fixed path and holds the list of entries; the
    // second has none, because every entry lives at its own path.
    std::ofstream(dir_ / "media-keys.gschema.xml") << R"(<schemalist>
  <schema id="org.gnome.settings-daemon.plugins.media-keys" path="/org/gnome/settings-daemon/plugins/media-keys/">
    <key name="custom-keybindings" type="as"><default>[]</default></key>
  </schema>
  <schema id="org.gnome.settings-daemon.plugins.media-keys.custom-keybinding">
    <key name="name" type="s"><default>''</default></key>
    <key name="command" type="s"><default>''</default></key>
    <key name="binding" type="s"><default>''</default></key>
  </schema>
</schemalist>)";
    const std::string cmd = "glib-compile-schemas " + dir_.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    GError* err = nullptr;
    // The null parent keeps the system's schemas out, so the tests see the same two schemas on any
    // machine, with or without GNOME.
    source_ = g_settings_schema_source_new_from_directory(dir_.c_str(), nullptr, FALSE, &err);
    ASSERT_NE(source_, nullptr) << (err ? err->message : "");
    backend_ = g_memory_settings_backend_new();
    // The helpers below use the same source and backend as store_, which is how they see what the
    // functions under test have written.
    store_ = {source_, backend_};
    // An installed program, in a folder whose name needs quoting (and a '%' escaping).
    std::filesystem::create_directories(dir_ / "opt 100%");
    program_ = (dir_ / "opt 100%" / "tivli-desktop").string();
    // The file must really exist, because add_gnome_shortcuts refuses a program that is not there.
    std::ofstream(program_) << "#!/bin/sh\n";
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
  }
  // Also runs after a skip or a fatal failure in SetUp, hence the checks before each release. The
  // error_code overload keeps a failed deletion from throwing.
  void TearDown() override {
    if (source_) g_settings_schema_source_unref(source_);
    if (backend_) g_object_unref(backend_);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // The caller owns the returned object and must unref it. The path may be left out only for the
  // schema that has a fixed one; the custom-keybinding schema needs the path of an entry. The
  // schema reference can be dropped here because the settings object holds its own.
  GSettings* settings(const char* schema_id, const char* path = nullptr) {
    GSettingsSchema* schema = g_settings_schema_source_lookup(source_, schema_id, FALSE);
    GSettings* s = g_settings_new_full(schema, backend_, path);
    g_settings_schema_unref(schema);
    return s;
  }
  std::vector<std::string> list() {
    GSettings* s = settings(kMediaKeysSchema);
    gchar** v = g_settings_get_strv(s, kListKey);
    std::vector<std::string> out;
    for (gchar** p = v; *p; ++p) out.emplace_back(*p);
    g_strfreev(v);
    g_object_unref(s);
    return out;
  }
  // A key that was never written, or was reset, reads as the schema's default, an empty text. The
  // tests use this to tell that an entry's values were cleared and not merely taken off the list.
  std::string key(const std::string& path, const char* name) {
    GSettings* s = settings(kCustomSchema, path.c_str());
    gchar* v = g_settings_get_string(s, name);
    std::string out = v;
    g_free(v);
    g_object_unref(s);
    return out;
  }

  std::filesystem::path dir_;
  std::string program_;
  GSettingsSchemaSource* source_ = nullptr;
  GSettingsBackend* backend_ = nullptr;
  Store store_;
};

TEST_F(GnomeStore, AddWritesOurEntriesBesideTheUsersAndRemoveTakesOnlyOurs) {
  const std::string base(kPathBase);
  // The user's own shortcut, and one of ours from an earlier save that no longer exists.
  GSettings* users = settings(kCustomSchema, (base + "custom0/").c_str());
  g_settings_set_string(users, "command", "firefox");
  g_object_unref(users);
  GSettings* stale = settings(kCustomSchema, (base + "tivli-old/").c_str());
  g_settings_set_string(stale, "command", "tivli-desktop --old");
  g_object_unref(stale);
  GSettings* l = settings(kMediaKeysSchema);
  const std::string custom0 = base + "custom0/";
  const std::string old = base + "tivli-old/";
  // g_settings_set_strv finds the end of the array by the closing null pointer.
  const gchar* both[] = {custom0.c_str(), old.c_str(), nullptr};
  g_settings_set_strv(l, kListKey, both);
  g_object_unref(l);

  ASSERT_TRUE(available(store_).ok());
  Settings s;
  EXPECT_EQ(installed_state(s, program_, store_), Installed::Stale) << "an entry of ours from before";
  auto added = add_gnome_shortcuts(s, store_, program_);
  ASSERT_TRUE(added.ok()) << added.error();
  // The user's entry keeps its place at the front, tivli-old is gone, and the three current
  // entries follow.
  EXPECT_EQ(list(), (std::vector<std::string>{custom0, base + "tivli-quick-ask/", base + "tivli-screenshot/",
                                              base + "tivli-toggle/"}));
  // The space in the folder name calls for the quotes, and "100%" must be stored as "100%%".
  const std::string escaped = "'" + dir_.string() + "/opt 100%%/tivli-desktop'";
  EXPECT_EQ(key(base + "tivli-quick-ask/", "command"), escaped + " --quick-ask");
  EXPECT_EQ(key(base + "tivli-quick-ask/", "binding"), "<Control><Shift>space");
  EXPECT_EQ(key(base + "tivli-quick-ask/", "name"), "Tivli: Hızlı Sor");
  EXPECT_EQ(key(base + "tivli-toggle/", "binding"), "<Control><Shift>e");
  EXPECT_EQ(key(base + "tivli-old/", "command"), "") << "a stale entry of ours is cleared";

  EXPECT_EQ(installed_state(s, program_, store_), Installed::Current);

  // Adding again after a change replaces, never duplicates.
  s.quick_shortcut = "Alt+Space";
  EXPECT_EQ(installed_state(s, program_, store_), Installed::Stale) << "the entries bind the old key";
  ASSERT_TRUE(add_gnome_shortcuts(s, store_, program_).ok());
  // Four is custom0 plus our three; appending without first dropping the old entries would give
  // seven.
  EXPECT_EQ(list().size(), 4u);
  EXPECT_EQ(key(base + "tivli-quick-ask/", "binding"), "<Alt>space");
  EXPECT_EQ(installed_state(s, program_ + " (deleted)", store_), Installed::Current)
      << "an upgrade replaced the running program's file at the same path";

  ASSERT_TRUE(remove_gnome_shortcuts(store_).ok());
  EXPECT_EQ(installed_state(s, program_, store_), Installed::None);
  // Removal must leave the user's entry both in the list and with its command intact, and must
  // clear the values of ours as well as their paths.
  EXPECT_EQ(list(), std::vector<std::string>{custom0});
  EXPECT_EQ(key(custom0, "command"), "firefox");
  EXPECT_EQ(key(base + "tivli-quick-ask/", "command"), "");
}

// The quick-ask shortcut is valid here, yet it is not written either: the conversion of every
// setting has to succeed before the store is touched, so a failure cannot leave half a set behind.
TEST_F(GnomeStore, ASettingGnomeCannotBindWritesNothing) {
  Settings s;
  s.screenshot_shortcut = "Ctrl+IntlRo";
  const auto r = add_gnome_shortcuts(s, store_, program_);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("screenshot_shortcut"), std::string::npos) << r.error();
  EXPECT_TRUE(list().empty());
}

// The program a key runs must be there when the key is pressed: after an upgrade the running
// program's link reads "(deleted)", which names the installed path, never a command of its own.
TEST_F(GnomeStore, EntriesRunTheInstalledProgramAndNeverOneThatIsGone) {
  // Both spellings must resolve to the same existing file, so the suffix never ends up in a stored
  // command.
  for (const std::string& exe : {program_ + " (deleted)", program_}) {
    const auto path = installed_program(exe);
    ASSERT_TRUE(path.ok()) << exe << ": " << path.error();
    EXPECT_EQ(*path, program_) << exe;
  }
  // Covers a missing file, a missing file with the suffix, a bare name and a directory. The
  // directory does exist, so existence alone is not enough. The list must stay empty after each
  // attempt.
  for (const std::string& gone : {dir_.string() + "/yok/tivli-desktop", dir_.string() + "/yok (deleted)",
                                  std::string("tivli-desktop"), dir_.string()}) {
    const auto r = add_gnome_shortcuts(Settings{}, store_, gone);
    ASSERT_FALSE(r.ok()) << gone;
    EXPECT_TRUE(list().empty()) << gone;
  }
  const auto r = add_gnome_shortcuts(Settings{}, store_, dir_.string() + "/yok/tivli-desktop (deleted)");
  ASSERT_FALSE(r.ok());
  // The message names the path without the suffix, which is the place where the user would look
  // for the program.
  EXPECT_EQ(r.error(), "program artık şurada değil: " + dir_.string() + "/yok/tivli-desktop");
}

// Stands outside the GnomeStore fixture because that one compiles the very schemas that must be
// absent here. A folder with one unrelated schema still gives a valid source, so the failure comes
// from looking up GNOME's schemas and not from opening the source.
TEST(GnomeKeys, WithoutTheSettingsDaemonsSchemasTheyAreNotAvailable) {
  GError* err = nullptr;
  const auto dir = std::filesystem::temp_directory_path() / ("tivli-noschemas-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "other.gschema.xml")
      << R"(<schemalist><schema id="org.example.other"><key name="k" type="b"><default>false</default></key></schema></schemalist>)";
  gchar* compiler = g_find_program_in_path("glib-compile-schemas");
  if (!compiler) GTEST_SKIP() << "glib-compile-schemas not installed";
  g_free(compiler);
  ASSERT_EQ(std::system(("glib-compile-schemas " + dir.string()).c_str()), 0);
  GSettingsSchemaSource* source = g_settings_schema_source_new_from_directory(dir.c_str(), nullptr, FALSE, &err);
  ASSERT_NE(source, nullptr);
  GSettingsBackend* backend = g_memory_settings_backend_new();
  const Store store{source, backend};
  // The program "x" is no installed path, yet the add reports the missing schemas: availability is
  // checked before the program is. The three calls share the same opening text, so a caller can
  // show any of these errors as it is.
  for (const Result<void>& r :
       {available(store), add_gnome_shortcuts(Settings{}, store, "x"), remove_gnome_shortcuts(store)}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("GNOME özel klavye kısayolları kullanılamıyor: ", 0), 0u) << r.error();
  }
  g_object_unref(backend);
  g_settings_schema_source_unref(source);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace tivli::cli::gnome

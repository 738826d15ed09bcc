/*
 * Checks loading, normalising and saving of the settings against real files in the fixture's
 * directory. load_settings falls back to the defaults as a whole when the file is missing or
 * invalid. set_settings normalises the server address, replaces the file and updates the shared
 * state and the log, and changes none of them when the write fails. The umask defined at the top
 * counts mask changes, which the file mode test reads to show that a save makes none.
 */
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "fixture.h"
#include "settings/settings.h"

// Every change of the process umask in this test program passes here and is counted: the mask
// is process-wide, so even a change undone at once can hand another thread's new file 0666.
namespace {
std::atomic<int> umask_changes{0};
}  // namespace
// Takes the place of the C library's function in this program, so the work goes straight to the
// kernel: calling `umask` here would be a call to itself. The old mask is returned because callers
// restore it from that.
extern "C" mode_t umask(mode_t mask) noexcept {
  ++umask_changes;
  return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace tivli::testing {
namespace {

class SettingsTest : public CoreTest {
 protected:
  // Built anew on each call because FailedSaveChangesNothing moves `shell.config` while it runs.
  std::filesystem::path file() { return shell.config / "settings.json"; }
  void write_file(const std::string& text) {
    std::filesystem::create_directories(shell.config);
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string read_file() {
    std::ifstream in(file(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(SettingsTest, DefaultsWithoutFileCreateTheDirectoryButNoFile) {
  EXPECT_EQ(load_settings(app), Settings{});
  EXPECT_TRUE(std::filesystem::is_directory(shell.config));
  EXPECT_FALSE(std::filesystem::exists(file()));
  const Settings d;
  EXPECT_EQ(d.server_url, config::kDefaultServerUrl);
  EXPECT_EQ(d.toggle_shortcut, "CmdOrCtrl+Shift+E");
  EXPECT_EQ(d.quick_shortcut, "CmdOrCtrl+Shift+Space");
  EXPECT_EQ(d.screenshot_shortcut, "CmdOrCtrl+Shift+S");
  EXPECT_TRUE(d.fallback_local && d.notifications && d.badge && d.auto_update && d.close_to_tray);
}

TEST_F(SettingsTest, FileFormsThatLoad) {
  Settings partial;
  partial.server_url = "http://127.0.0.1:48160/";
  partial.badge = false;
  Settings arr;
  arr.server_url = "x";
  arr.fallback_local = false;
  // Missing keys keep their defaults and unknown ones are skipped; names are case-sensitive, so
  // `Badge` with 5 is unknown and not a type error. An array fills the fields by position: `["x",
  // false]` sets server_url and fallback_local and leaves the other seven.
  const struct {
    const char* text;
    Settings expected;
  } cases[] = {
      {"{}", Settings{}},
      {"  {}  \n", Settings{}},
      {R"({"server_url":"http://127.0.0.1:48160/","badge":false})", partial},
      {R"({"server_url":"http://127.0.0.1:48160/","badge":false,"extra":{"a":[1,2]}, "Badge": 5})", partial},
      {R"(["x", false])", arr},
      {"[]", Settings{}},
  };
  for (const auto& c : cases) {
    write_file(c.text);
    EXPECT_EQ(load_settings(app), c.expected) << c.text;
  }
}

TEST_F(SettingsTest, InvalidFilesGiveAllDefaultsAndAreNotRewritten) {
  // One bad part discards the whole file: where a row also holds `"badge":false`, keeping what was
  // read before the error would show. Repeated keys are refused even inside an ignored key, and
  // the array of ten values has one more than there are fields.
  const std::string invalid[] = {
      R"({"badge":false,"server_url":null})",
      R"({"badge":false,"notifications":1})",
      R"({"badge":false,"server_url":true})",
      R"({"badge":false,"badge":false})",
      R"({"badge":false} x)",
      R"({"badge":false}{})",
      R"(["x",false,true,true,"a","b","c",true,true,"extra"])",
      R"([1])",
      "\"text\"",
      "42",
      "",
      "{\"server_url\":\"\xFF\"}",
      "\xEF\xBB\xBF{}",  // a byte-order mark is not JSON
      R"({"badge":false,"extra":{"k":1,"k":2}})",
  };
  for (const auto& text : invalid) {
    write_file(text);
    EXPECT_EQ(load_settings(app), Settings{}) << text;
    EXPECT_EQ(read_file(), text);
  }
}

TEST_F(SettingsTest, UnreadableFilesGiveDefaults) {
  std::filesystem::create_directories(file());  // a directory where the file should be
  EXPECT_EQ(load_settings(app), Settings{});
  std::filesystem::remove(file());
  // 10 MB of valid JSON with an unknown key still loads, and a truncated one does not.
  std::string big = R"({"badge":false,"pad":")" + std::string(10 * 1024 * 1024, 'a') + "\"}";
  write_file(big);
  // The default for badge is true, so false proves that the file was read.
  EXPECT_FALSE(load_settings(app).badge);
  // Cuts the closing quote and brace, so the string never ends; the badge value ahead of it is not
  // kept.
  write_file(big.substr(0, big.size() - 2));
  EXPECT_EQ(load_settings(app), Settings{});
  shell.dirs_resolvable = false;
  EXPECT_EQ(load_settings(app), Settings{});
}

TEST(ServerUrl, Normalisation) {
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"  localhost:48160  ", "https://localhost:48160/"},
      {"http://localhost:48160", "http://localhost:48160/"},
      {"http://127.0.0.1:48160/desktop", "http://127.0.0.1:48160/desktop"},
      {"http://127.0.0.1:48160/desktop/", "http://127.0.0.1:48160/desktop/"},
      {"", config::kDefaultServerUrl},
      {" \t\xE3\x80\x80", config::kDefaultServerUrl},
      {"HTTP://localhost", "https://HTTP://localhost"},
      {"https://example.com/", "https://example.com/"},
      {"https://exa mple.com", "https://exa mple.com"},  // does not parse: kept as it is
      {"https://example.com?x=1", "https://example.com/?x=1"},
      {"https://example.com#top", "https://example.com/#top"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_server_url(c.in), c.out) << c.in;
}

TEST_F(SettingsTest, SaveWritesFileStateAndLogInOrder) {
  Settings s;
  s.server_url = "  localhost:48160 ";
  s.close_to_tray = false;
  const auto r = set_settings(app, s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->server_url, "https://localhost:48160/");
  Settings expected = s;
  expected.server_url = "https://localhost:48160/";
  EXPECT_EQ(*r, expected);
  EXPECT_EQ(app.state().settings(), expected);
  // The text is compared whole: nine keys in a fixed order, two spaces of indentation and no line
  // break at the end.
  EXPECT_EQ(read_file(),
            "{\n"
            "  \"server_url\": \"https://localhost:48160/\",\n"
            "  \"fallback_local\": true,\n"
            "  \"notifications\": true,\n"
            "  \"badge\": true,\n"
            "  \"toggle_shortcut\": \"CmdOrCtrl+Shift+E\",\n"
            "  \"quick_shortcut\": \"CmdOrCtrl+Shift+Space\",\n"
            "  \"screenshot_shortcut\": \"CmdOrCtrl+Shift+S\",\n"
            "  \"auto_update\": true,\n"
            "  \"close_to_tray\": false\n"
            "}");
  const auto lines = log_messages(shell);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "ayarlar kaydedildi: https://localhost:48160/");
  EXPECT_EQ(lines[1], "kısayol kayıtlı: CmdOrCtrl+Shift+E");
  EXPECT_EQ(load_settings(app), expected);
  // No temporary files are left beside it, not even those of an earlier save that was killed.
  std::ofstream(shell.config / "settings.json.tmp-AbC123") << "{\"server_url\":";
  ASSERT_TRUE(set_settings(app, s).ok());
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(shell.config)) entries += e.path().filename() != "settings.json";
  EXPECT_EQ(entries, 0);
}

// The saved file gets the mode a plain create would (0666 less the umask), and the save reads
// the mask without ever setting it.
TEST_F(SettingsTest, SaveKeepsUmaskAndGivesThePlainCreateMode) {
  const mode_t old_mask = ::umask(022);
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}, mode_t{0}}) {
    ::umask(mask);
    // Read after the test's own change of the mask, which is counted as well; from here on the
    // count may not move.
    const int before = umask_changes.load();
    ASSERT_TRUE(set_settings(app, Settings{}).ok());
    EXPECT_EQ(umask_changes.load(), before) << "umask " << std::oct << mask;
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // For example, 077 gives 0666 & ~077 = 0600 and 022 gives 0644. The file of the round before
    // still exists, and its mode must not carry over to the new save.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "umask " << std::oct << mask;
  }
  ::umask(old_mask);
}

TEST_F(SettingsTest, FailedSaveChangesNothing) {
  Settings before;
  before.server_url = "http://old/";
  write_file(settings_file_text(before));
  // File and state both start from `before`, so a failed save that touched either would show.
  app.state().replace_settings(before);
  const std::string old_text = read_file();

  Settings s;
  s.server_url = "http://new/";
  // Even root cannot create a file below a regular file.
  shell.config = root / "not-a-dir" / "config";
  std::ofstream(root / "not-a-dir") << "x";
  auto r = set_settings(app, s);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("os error"), std::string::npos) << r.error();
  EXPECT_EQ(app.state().settings(), before);
  EXPECT_TRUE(log_messages(shell).empty());

  shell.dirs_resolvable = false;
  r = set_settings(app, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ayar dizini bulunamadı");
  EXPECT_EQ(app.state().settings(), before);

  // A read-only directory (only meaningful when not running as root).
  shell.dirs_resolvable = true;
  // Back to the directory written at the start, whose file must still equal `old_text`.
  shell.config = root / "config";
  if (::geteuid() != 0) {
    ::chmod(shell.config.c_str(), 0555);
    // Write permission comes back right after the save, since entries of a read-only directory
    // cannot be removed.
    r = set_settings(app, s);
    ::chmod(shell.config.c_str(), 0755);
    EXPECT_FALSE(r);
    EXPECT_EQ(read_file(), old_text);
    EXPECT_EQ(app.state().settings(), before);
  }
}

TEST(SettingsJson, ArgumentFormsAndErrors) {
  using nlohmann::json;
  EXPECT_TRUE(settings_from_json(json::object()));
  // The texts are compared in full: each names what was found, then the type expected.
  const struct {
    json value;
    const char* error;
  } bad[] = {
      {json::parse(R"({"badge":"yes"})"), "invalid type: string \"yes\", expected a boolean"},
      {json::parse(R"({"server_url":null})"), "invalid type: null, expected a string"},
      {json(5), "invalid type: integer `5`, expected struct Settings"},
  };
  for (const auto& c : bad) {
    const auto r = settings_from_json(c.value);
    ASSERT_FALSE(r) << c.value;
    EXPECT_EQ(r.error(), c.error);
  }
  // Same keys and order as the saved file, but on one line without spaces.
  EXPECT_EQ(
      settings_json(Settings{}),
      std::string(R"({"server_url":")") + config::kDefaultServerUrl +
          R"(","fallback_local":true,"notifications":true,"badge":true,"toggle_shortcut":"CmdOrCtrl+Shift+E","quick_shortcut":"CmdOrCtrl+Shift+Space","screenshot_shortcut":"CmdOrCtrl+Shift+S","auto_update":true,"close_to_tray":true})");
}

}  // namespace
}  // namespace tivli::testing

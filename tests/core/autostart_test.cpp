/*
 * Checks how the desktop entry that starts the program at login is built, written, removed and
 * read back. The text is compared first as plain strings; the fixture then runs enable, is_enabled
 * and disable on a throwaway folder that each test passes in, away from the user's own autostart
 * folder. That folder is the only state the calls share: whether the program is enabled follows
 * from the entry file found there.
 */
#include "autostart/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>

namespace tivli::autostart {
namespace {

namespace fs = std::filesystem;

TEST(AutostartEntry, ExecArgumentFollowsTheDesktopEntryQuoting) {
  const struct {
    std::string path, exec;
  } cases[] = {
      {"/usr/bin/tivli-desktop", "/usr/bin/tivli-desktop"},
      {"/opt/Tivli Desktop/tivli-desktop", "\"/opt/Tivli Desktop/tivli-desktop\""},
      {"/opt/a\"b/t", "\"/opt/a\\\\\"b/t\""},  // \" inside quotes, its backslash escaped as a string
      {"/opt/a`b/t", "\"/opt/a\\\\`b/t\""},
      {"/opt/$HOME/t", "\"/opt/\\\\$HOME/t\""},
      {"/opt/a\\b/t", "\"/opt/a\\\\\\\\b/t\""},  // \\ inside quotes, each escaped again
      {"/opt/100%/t", "/opt/100%%/t"},
      {"/opt/100% x/t", "\"/opt/100%% x/t\""},
      {"/opt/it's/t", "\"/opt/it's/t\""},
      {"/opt/a;b&c|d/t", "\"/opt/a;b&c|d/t\""},
      {"/opt/line\nbreak/t", "\"/opt/line\\nbreak/t\""},
      {"/opt/tab\there/t", "\"/opt/tab\\there/t\""},
      {"/opt/ğüş/t", "/opt/ğüş/t"},
  };
  // Two layers of escaping meet here, one for the quoted argument and one for the string value: a
  // single backslash becomes two inside the quotes, then four in the file. A percent sign is
  // doubled with or without quotes, so "100%" gives 100%% unquoted.
  for (const auto& c : cases) EXPECT_EQ(exec_argument(c.path), c.exec) << c.path;
}

TEST(AutostartEntry, NamesTheExecutableInTryExecAndExec) {
  const std::string text = entry_text("/opt/Tivli Desktop/tivli-desktop");
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("\nTryExec=/opt/Tivli Desktop/tivli-desktop\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=\"/opt/Tivli Desktop/tivli-desktop\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos);
  // The name the icon is installed under.
  EXPECT_NE(text.find("\nIcon=dev.tivli.desktop\n"), std::string::npos) << text;
  // TryExec holds a bare path and gets the string escaping alone: one backslash becomes two, and a
  // space brings no quotes.
  EXPECT_NE(entry_text("/opt/a\\b").find("\nTryExec=/opt/a\\\\b\n"), std::string::npos);
}

class AutostartFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("tivli-autostart-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    // Only the path is set. The folder does not exist yet, so enable has to create both levels
    // itself.
    folder = root / "config" / "autostart";
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void write_entry(const std::string& text) {
    fs::create_directories(folder);
    // Opening truncates, so each case replaces the one before, and the temporary stream closes at
    // the end of the statement, before is_enabled reads the file.
    std::ofstream(entry_path(folder), std::ios::binary) << text;
  }
  fs::path root, folder;
};

TEST_F(AutostartFolder, EnableWritesTheEntryDisableRemovesIt) {
  EXPECT_FALSE(is_enabled(folder));
  ASSERT_TRUE(disable(folder)) << "removing an absent entry is no error";
  const auto on = enable(folder, "/usr/bin/tivli-desktop");
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(entry_path(folder).filename(), "tivli-desktop.desktop");
  std::ifstream in(entry_path(folder), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), entry_text("/usr/bin/tivli-desktop"));
  EXPECT_TRUE(is_enabled(folder));
  int files = 0;
  for (const auto& e : fs::directory_iterator(folder)) files += e.is_regular_file();
  EXPECT_EQ(files, 1) << "no temporary file is left";
  ASSERT_TRUE(disable(folder));
  EXPECT_FALSE(fs::exists(entry_path(folder)));
  EXPECT_FALSE(is_enabled(folder));

  // A folder that cannot be made is an error, not an exception.
  std::ofstream(root / "file") << "x";
  // The parent is a regular file, so no directory can be created below it.
  const auto blocked = enable(root / "file" / "autostart", "/usr/bin/tivli-desktop");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().rfind("autostart klasörü oluşturulamadı: ", 0), 0u) << blocked.error();
}

TEST_F(AutostartFolder, IsEnabledReadsTheEntryAsASessionWould) {
  const struct {
    const char* text;
    bool enabled;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=x\n", true},
      {"# comment\n\n[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=0\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=maybe\n", true},
      {"[Other]\nHidden=true\n[Desktop Entry]\nExec=x\n", true},
      {"Hidden=false\n[Desktop Entry]\n", false},  // a key before any group
      {"[Desktop Entry]\nnot a key line\n", false},
      {"", true},
  };
  for (const auto& c : cases) {
    write_entry(c.text);
    // The table pins the defaults: an empty file or an unknown value such as "maybe" leaves the
    // entry enabled, while a malformed line disables it.
    EXPECT_EQ(is_enabled(folder), c.enabled) << c.text;
  }
}

}  // namespace
}  // namespace tivli::autostart

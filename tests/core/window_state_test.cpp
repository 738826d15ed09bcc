/*
 * Writes window states to a JSON file and reads them back, with each label holding its own entry.
 * Every test works in a fresh temporary directory, and the cases cover repeated saves, malformed
 * content and a path that cannot be written.
 */
#include "window_state/window_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace tivli::window_state {
namespace {

namespace fs = std::filesystem;

class WindowStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and a random number keep test processes running side by side out of each
    // other's directory.
    root = fs::temp_directory_path() /
           ("tivli-window-state-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    // The config directory is only named here. The first test saves without creating it, so save
    // must do that itself.
    file = root / "config" / ".window-state.json";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void write(const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  fs::path root, file;
};

TEST_F(WindowStateFile, SavesEachLabelBesideTheOthersAndReadsItBack) {
  WindowState main{1200, 800, -40, 30, true, false, true, true, false};
  WindowState other{640, 480, 0, 0, false, true, false, false, true};
  ASSERT_TRUE(save(file, "main", main));
  ASSERT_TRUE(save(file, "other", other));
  // Saving a label again has to replace its entry and leave the other label's entry as it was.
  main.width = 1000;
  ASSERT_TRUE(save(file, "main", main));
  EXPECT_EQ(load(file, "main"), main);
  EXPECT_EQ(load(file, "other"), other);
  EXPECT_EQ(load(file, "absent"), std::nullopt);
  int files = 0;
  for (const auto& e : fs::directory_iterator(file.parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1) << "no temporary file is left";
}

TEST_F(WindowStateFile, ReadsOnlyValidEntries) {
  // Width and height are required: a wrong type, zero or 32768 discards the whole entry. Optional
  // fields are more lenient: "visible":"no" falls back to the default and the size is kept.
  // 8589934592 is 2^33, too large for a 32-bit integer.
  const struct {
    const char* text;
    std::optional<WindowState> main;
  } cases[] = {
      {R"({"main":{"width":800,"height":600}})", WindowState{800, 600}},
      {R"({"main":{"width":800,"height":600,"x":5,"y":-7,"maximized":true}})",
       WindowState{800, 600, 5, -7, true, true}},
      {R"({"main":{"width":800,"height":600,"x":5}})", WindowState{800, 600}},  // one coordinate is none
      {R"({"main":{"width":800,"height":600,"visible":"no"}})", WindowState{800, 600}},
      {R"({"main":{"width":0,"height":600}})", std::nullopt},
      {R"({"main":{"width":32768,"height":600}})", std::nullopt},
      {R"({"main":{"width":8589934592,"height":600}})", std::nullopt},
      {R"({"main":{"width":"800","height":600}})", std::nullopt},
      {R"({"main":[800,600]})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {R"({"main":{"width":800,)", std::nullopt},
  };
  for (const auto& c : cases) {
    write(c.text);
    EXPECT_EQ(load(file, "main"), c.main) << c.text;
  }
  // A broken file is replaced whole by the next save.
  write("{broken");
  ASSERT_TRUE(save(file, "main", WindowState{300, 200}));
  EXPECT_EQ(load(file, "main"), (WindowState{300, 200}));
}

TEST_F(WindowStateFile, AFailedSaveIsAnErrorValue) {
  fs::create_directories(root);
  // A regular file stands where the target's parent directory should be, so the save fails
  // whatever permissions the test runs with.
  std::ofstream(root / "file") << "x";
  const auto r = save(root / "file" / "state.json", "main", WindowState{300, 200});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("os error"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace tivli::window_state

/*
 * Checks on the real file system that write_file_atomically either replaces a file whole or leaves
 * the old one as it was. The fixture gives each test a fresh folder; the tests write there, read
 * the contents back and, in two cases, list the folder so that a leftover temporary shows up as an
 * extra name. The umask, the file-size limit and a signal handler belong to the whole process, so
 * tests that change them also restore them.
 */
#include "util/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace tivli::util {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and a random number keep parallel runs and successive tests out of each
    // other's folders.
    dir = fs::temp_directory_path() /
          ("tivli-atomic-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failed cleanup here instead of throwing.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Copies bytes unchanged, including whitespace and NUL. A file that cannot be opened also reads
  // as "".
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, and the tests compare with literal lists.
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir;
};

TEST_F(AtomicFileTest, WritesContentsWithTheModeLessTheUmaskAndLeavesNothingBeside) {
  const mode_t old_mask = ::umask(022);
  const struct {
    // The expected mode is mode & ~mask: 0666 under 022 gives 0644, and under 077 gives 0600. From
    // the second row on the file already exists, so this also shows that the old file's mode is
    // not carried over.
    mode_t mode, mask, expected;
  } cases[] = {{0600, 022, 0600}, {0644, 022, 0644}, {0666, 022, 0644}, {0666, 077, 0600}, {0640, 0, 0640}};
  const fs::path file = dir / "state.json";
  for (const auto& c : cases) {
    ::umask(c.mask);
    // Length 6 covers the brace, the NUL and "tail", so a write that stopped at the NUL would be
    // noticed.
    const std::string bytes = std::string("{\"mode\":") + std::to_string(c.mode) + std::string("}\0tail", 6);
    const auto r = write_file_atomically(file, bytes, c.mode);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read(file), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.expected) << std::oct << c.mode << " umask " << c.mask;
  }
  ::umask(old_mask);
  ASSERT_TRUE(write_file_atomically(file, "", 0600));
  EXPECT_EQ(read(file), "");
  // Since read() returns "" for a missing file too, this listing is what proves that the empty
  // file exists.
  EXPECT_EQ(names(), std::vector<std::string>{"state.json"});
}

TEST_F(AtomicFileTest, ASymlinkAtTheTargetIsReplacedNotFollowed) {
  const fs::path victim = dir / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, dir / "entry.desktop");
  // Opening the target for writing would follow the link and overwrite victim; here the link
  // itself has to give way to a regular file.
  ASSERT_TRUE(write_file_atomically(dir / "entry.desktop", "new", 0644));
  EXPECT_FALSE(fs::is_symlink(dir / "entry.desktop"));
  EXPECT_EQ(read(dir / "entry.desktop"), "new");
  EXPECT_EQ(read(victim), "keep");
}

TEST_F(AtomicFileTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  const fs::path file = dir / "settings.json";
  std::ofstream(file) << "old";

  // The write itself fails: the file-size limit stops it halfway.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Going over the limit raises SIGXFSZ, which by default ends the process. When it is ignored,
  // the write call returns an error that can be reported.
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Lowering just the soft limit lets an unprivileged process raise it again. Of the 4096 bytes at
  // most 16 fit.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked after limit and handler are restored, because a failed ASSERT
  // leaves the test and later tests would inherit the 16-byte limit.
  const auto too_big = write_file_atomically(file, std::string(4096, 'x'), 0644);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(too_big);
  EXPECT_NE(too_big.error().find("os error"), std::string::npos) << too_big.error();
  EXPECT_EQ(read(file), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});

  // The rename fails: the target is a folder with something in it.
  fs::create_directories(dir / "busy" / "inside");
  const auto onto_folder = write_file_atomically(dir / "busy", "x", 0644);
  ASSERT_FALSE(onto_folder);
  // Here the contents could be written and the last step failed, so the temporary must be cleaned
  // up on this path as well.
  EXPECT_EQ(names(), (std::vector<std::string>{"busy", "settings.json"}));

  // The temporary cannot be created: the folder does not exist.
  const auto no_folder = write_file_atomically(dir / "missing" / "f", "x", 0644);
  ASSERT_FALSE(no_folder);
  EXPECT_NE(no_folder.error().find("os error"), std::string::npos);
}

}  // namespace
}  // namespace tivli::util

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "commands/commands.h"
#include "fixture.h"
#include "log/log.h"

namespace tivli::testing {
namespace {

class LogTest : public CoreTest {
 protected:
  std::filesystem::path file() { return shell.logs / "tivli.log"; }
};

TEST_F(LogTest, LineFormatAndDirectoryCreation) {
  const auto before = std::time(nullptr);
  log_line(app, "başlatıldı");
  log_line(app, "iki\nsatır");
  const std::string text = read_log(shell);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u);
  ASSERT_EQ(text.back(), '\n');
  for (int i : {0, 1}) {
    const long ts = std::stol(lines[i].substr(0, lines[i].find(' ')));
    EXPECT_GE(ts, before);
    EXPECT_LE(ts, std::time(nullptr));
    EXPECT_EQ(std::to_string(ts), lines[i].substr(0, lines[i].find(' ')));  // no padding
  }
  EXPECT_EQ(lines[0].substr(lines[0].find(' ')), " başlatıldı");
  EXPECT_EQ(lines[1].substr(lines[1].find(' ')), " iki");
  EXPECT_EQ(lines[2], "satır");  // a line feed in a message starts a physical line of its own
  EXPECT_TRUE(std::filesystem::is_regular_file(file()));
}

// The log holds questions and answers: only the user may read it, whatever the umask, and a
// folder or file an older version left open is closed on the next line.
TEST_F(LogTest, FolderIsPrivateAndFileOwnerOnly) {
  const auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  const mode_t old_mask = ::umask(0);
  struct Restore {
    mode_t m;
    ~Restore() { ::umask(m); }
  } restore{old_mask};

  log_line(app, "ilk");  // fresh: both created here
  EXPECT_EQ(mode(shell.logs), 0700u);
  EXPECT_EQ(mode(file()), 0600u);

  ::chmod(shell.logs.c_str(), 0755);
  ::chmod(file().c_str(), 0644);
  log_line(app, "ikinci");
  EXPECT_EQ(mode(shell.logs), 0700u);
  EXPECT_EQ(mode(file()), 0600u);
  EXPECT_EQ(log_messages(shell).size(), 2u);

  // A rotated log is created afresh with the same mode.
  std::ofstream(file(), std::ios::binary | std::ios::trunc) << std::string(kLogSizeLimit + 1, 'x');
  log_line(app, "yeni");
  EXPECT_EQ(mode(file()), 0600u);
}

// A link planted where the log goes is not followed: the line is dropped, the target untouched.
TEST_F(LogTest, SymlinkInPlaceOfTheLogIsNotFollowed) {
  std::filesystem::create_directories(shell.logs);
  const auto target = root / "elsewhere";
  std::ofstream(target) << "kept\n";
  std::filesystem::create_symlink(target, file());
  log_line(app, "gizli");
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "kept\n");
}

TEST_F(LogTest, SizeLimitDeletesOnlyAboveOneMillionBytes) {
  std::filesystem::create_directories(shell.logs);
  for (const uintmax_t size : {uintmax_t{1'000'000}, uintmax_t{1'000'001}}) {
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << std::string(size, 'x');
    log_line(app, "yeni");
    const auto now = std::filesystem::file_size(file());
    if (size == 1'000'000) {
      EXPECT_GT(now, size);
    } else {
      EXPECT_LT(now, 100u);
    }
  }
}

TEST_F(LogTest, LogEventKeepsThe300FirstCharacters) {
  std::string msg;
  for (int i = 0; i < 301; ++i) msg += (i % 2 ? "ı" : "a");
  log_event(app, msg);
  log_event(app, "");
  const auto lines = log_messages(shell);
  ASSERT_EQ(lines.size(), 2u);
  std::string expected = "web: ";
  for (int i = 0; i < 300; ++i) expected += (i % 2 ? "ı" : "a");
  EXPECT_EQ(lines[0], expected);
  EXPECT_EQ(lines[1], "web: ");
}

TEST_F(LogTest, FailuresAreSilent) {
  shell.dirs_resolvable = false;
  log_line(app, "kaybolur");
  shell.dirs_resolvable = true;
  std::ofstream(root / "file") << "x";
  shell.logs = root / "file" / "logs";
  log_line(app, "kaybolur");
  SUCCEED();
}

TEST_F(LogTest, ConcurrentWritersNeverTearLines) {
  constexpr int kThreads = 8, kLines = 10'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) log_line(app, "yazar " + std::to_string(t) + " satır " + std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> seen;
  size_t count = 0;
  for (const auto& m : log_messages(shell)) {
    ASSERT_EQ(m.rfind("yazar ", 0), 0u) << m;
    seen.insert(m);
    ++count;
  }
  // Rotation may drop whole lines, never parts of one.
  EXPECT_EQ(seen.size(), count);
  EXPECT_GT(count, 0u);
}

}  // namespace
}  // namespace tivli::testing

// The event log at its size limit with eight concurrent writers: the file is deleted exactly
// once per crossing of the limit, no line is torn, and no line written after the deletion is
// lost. Deletions are counted by inotify, independently of the writers.
// TIVLI_STRESS_ROUNDS sets how many crossings to provoke (default 5).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"

namespace fs = std::filesystem;

namespace {

int rounds() {
  const char* v = std::getenv("TIVLI_STRESS_ROUNDS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 5;
}

fs::path temp_dir() {
  std::random_device rd;
  auto dir = fs::temp_directory_path() / ("tivli-stress-log-" + std::to_string(rd()));
  fs::create_directories(dir);
  return dir;
}

// Counts deletions of tivli.log in `dir` until stopped.
class DeleteCounter {
 public:
  explicit DeleteCounter(const fs::path& dir) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_DELETE);
  }
  ~DeleteCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Reads every event queued so far; the queue is large enough for one round.
  int drain() {
    alignas(inotify_event) char buf[64 * 1024];
    int found = 0;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) break;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + off);
        if (ev->len > 0 && std::string(ev->name) == "tivli.log") ++found;
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    return found;
  }

 private:
  int fd_ = -1;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(LogRotationStress, EightWritersAtTheLimit) {
  const fs::path dir = temp_dir();
  const fs::path file = dir / "tivli.log";
  DeleteCounter deletes(dir);
  ASSERT_TRUE(deletes.ok()) << "inotify unavailable";

  constexpr int kWriters = 8;
  constexpr int kLinesEach = 400;  // 8 × 400 × ~60 bytes: well under one more crossing
  const std::string pad(40, 'x');
  const std::regex line_re(R"(^\d+ w(\d) (\d+) x{40}$)");

  for (int round = 0; round < rounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Just under the limit, so the first few appends cross it while all writers are busy.
    {
      std::ofstream f(file, std::ios::binary | std::ios::trunc);
      const std::string filler(99, 'f');
      for (uintmax_t size = 0; size + 100 <= tivli::kLogSizeLimit - 150; size += 100) f << filler << '\n';
    }
    deletes.drain();

    std::atomic<bool> go{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kLinesEach; ++i) {
          tivli::log_line_in(dir, "w" + std::to_string(w) + " " + std::to_string(i) + " " + pad);
        }
      });
    }
    go = true;
    for (auto& t : writers) t.join();

    EXPECT_EQ(deletes.drain(), 1) << "the file must be deleted exactly once per crossing";

    // What is left: whole lines only, each writer's lines in order and without gaps from its
    // first line in this file to its last line.
    const std::string text = read_all(file);
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    EXPECT_LT(fs::file_size(file), tivli::kLogSizeLimit);
    std::map<int, std::vector<int>> seen;
    std::istringstream lines(text);
    std::string line;
    int torn = 0;
    while (std::getline(lines, line)) {
      std::smatch m;
      if (!std::regex_match(line, m, line_re)) {
        if (line.rfind(std::string(99, 'f'), 0) != 0 && ++torn <= 3) ADD_FAILURE() << "torn line: " << line;
        continue;
      }
      seen[std::stoi(m[1])].push_back(std::stoi(m[2]));
    }
    EXPECT_EQ(torn, 0);
    for (const auto& [w, seq] : seen) {
      ASSERT_FALSE(seq.empty());
      EXPECT_EQ(seq.back(), kLinesEach - 1) << "writer " << w << " lost its last line";
      for (size_t i = 1; i < seq.size(); ++i) {
        if (seq[i] != seq[i - 1] + 1) {
          ADD_FAILURE() << "writer " << w << ": line " << seq[i - 1] + 1 << " lost after the deletion";
          break;
        }
      }
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters)) << "every writer wrote after the deletion";
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

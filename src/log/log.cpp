#include "log/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <system_error>

#include "app/app.h"
#include "util/text.h"

namespace tivli {

namespace {

// The log holds questions and answers: its folder is the user's alone, whatever the umask.
// A folder an older version left open to others is closed again.
void make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
    ::chmod(dir.c_str(), st.st_mode & 0700);
  }
}

}  // namespace

void log_line_in(const std::filesystem::path& dir, std::string_view message) {
  make_private_dir(dir);
  const auto file = dir / "tivli.log";
  // Size check, removal and append as one step: otherwise two writers past the limit
  // could both rotate, and the second would delete the line the first just wrote.
  static std::mutex rotation;
  std::lock_guard lock(rotation);
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && static_cast<uintmax_t>(st.st_size) > kLogSizeLimit) {
    ::unlink(file.c_str());
  }
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // A log an older version created readable by others becomes private too.
  if (struct stat fst{}; ::fstat(fd, &fst) == 0 && (fst.st_mode & 077) != 0) ::fchmod(fd, fst.st_mode & 0600);
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  std::string line = std::to_string(secs < 0 ? 0 : secs);
  line.reserve(line.size() + message.size() + 2);
  line += ' ';
  line += message;
  line += '\n';
  // One write on an O_APPEND descriptor: concurrent writers never interleave within a line.
  const ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

void log_line(App& app, std::string_view message) {
  const auto dir = app.shell().log_dir();
  if (!dir) return;
  log_line_in(*dir, message);
}

void log_event(App& app, std::string_view msg) { log_line(app, "web: " + util::utf8_prefix(msg, 300)); }

}  // namespace tivli

#include "util/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

namespace tivli::util {
namespace {

Error os_error(int err) { return fail(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"); }

Error discard(int fd, const std::string& temp, int err) {
  if (fd >= 0) ::close(fd);
  ::unlink(temp.c_str());
  return os_error(err);
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  // The mode goes through open, which applies the umask: the process umask is never changed,
  // since another thread may be creating files meanwhile.
  std::string temp;
  int fd = -1;
  std::random_device random;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix(6, 'x');
    for (char& c : suffix) c = kChars[random() % (sizeof kChars - 1)];
    temp = path.string() + std::string(kAtomicTempInfix) + suffix;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0 && errno != EEXIST) return os_error(errno);
  }
  if (fd < 0) return os_error(EEXIST);
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return discard(fd, temp, errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return discard(fd, temp, errno);
  if (::close(fd) != 0) return discard(-1, temp, errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return discard(-1, temp, errno);
  // The rename is durable once the folder is flushed. The new contents are in place already, so
  // a folder that cannot be flushed (some file systems refuse) is not reported as a failure.
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return ok();
}

}  // namespace tivli::util

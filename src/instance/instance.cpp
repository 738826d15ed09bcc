/*
 * Keeps a single running instance per lock file and passes later launches to it. acquire takes an
 * exclusive lock on a file; its holder calls listen, which serves a Unix socket on a thread of its
 * own, and forward is the other side, for a process that was told HeldElsewhere. A launch travels
 * as one line of JSON, written by launch_line and read by parse_launch, and is answered with "ok"
 * or "error". Both ends check the peer's user id before they exchange data. release ends the
 * listener, while the lock is held until the destructor closes its descriptor.
 */
#include "instance/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

namespace tivli::instance {

namespace {
// 1,048,576 bytes: read_line gives up once this much has arrived without a newline, which bounds
// the memory a peer can use.
constexpr size_t kMaxMessage = 1 << 20;

std::string os_error(int err) { return std::strerror(err); }

bool write_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // send may take only part of the data, hence the loop over off. MSG_NOSIGNAL makes a closed
    // peer an ordinary error instead of a SIGPIPE that would end the process.
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads up to a newline, waiting at most `timeout_ms` overall.
std::optional<std::string> read_line(int fd, int timeout_ms) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  while (out.size() < kMaxMessage) {
    // Recomputed from one fixed deadline each round, so a peer that sends byte by byte cannot
    // renew the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    out.append(buf, static_cast<size_t>(n));
    // Anything after the first newline is dropped: a connection carries one message each way.
    if (auto nl = out.find('\n'); nl != std::string::npos) return out.substr(0, nl);
  }
  return std::nullopt;
}

bool make_address(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // The ">=" keeps a byte for the terminating zero, which the memset above has already put there.
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size());
  return true;
}

// The user at the other end of a connected Unix socket.
bool peer_is(int fd, uid_t uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel supplies these credentials, so the peer cannot state a user id of its own choice.
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred && cred.uid == uid;
}
}  // namespace

Result<void> check_private_dir(const std::filesystem::path& dir, uid_t uid) {
  struct stat st {};
  // lstat looks at the name itself; stat would follow a link and report its target, and the link
  // test below could never match.
  if (lstat(dir.c_str(), &st) != 0) return fail(dir.string() + ": " + os_error(errno));
  const auto refused = [&](const char* why) { return fail(ErrorKind::Refused, dir.string() + why); };
  if (S_ISLNK(st.st_mode)) return refused(" bir bağlantı, klasör değil");
  if (!S_ISDIR(st.st_mode)) return refused(" bir klasör değil");
  if (st.st_uid != uid) return refused(" başka bir kullanıcıya ait");
  // The mask includes the setuid, setgid and sticky bits, so 0755 and 01700 are both refused; only
  // exactly 0700 passes.
  if ((st.st_mode & 07777) != 0700) return refused(" yalnızca sahibine açık değil");
  return ok();
}

Result<std::filesystem::path> runtime_dir(const char* xdg_runtime_dir, const std::filesystem::path& tmp, uid_t uid) {
  if (xdg_runtime_dir && *xdg_runtime_dir && check_private_dir(xdg_runtime_dir, uid))
    return std::filesystem::path(xdg_runtime_dir);
  // No usable runtime folder (a bare session): one of our own in the shared temporary folder.
  const auto dir = tmp / ("tivli-" + std::to_string(uid));
  // An existing folder is normal after an earlier run, but in a shared place another user may have
  // made it, so the check below decides whether it is used.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(dir.string() + ": " + os_error(errno));
  if (auto checked = check_private_dir(dir, uid); !checked) return checked.failure();
  return dir;
}

InstanceLock::InstanceLock(std::filesystem::path dir, const std::string& name, uid_t uid)
    : lock_path_((dir / (name + ".lock")).string()), socket_path_((dir / (name + ".sock")).string()), uid_(uid) {}

InstanceLock::~InstanceLock() {
  // Runs while the lock is still held, so the socket file it unlinks cannot be that of a
  // successor. Closing the descriptor afterwards frees the lock.
  release();
  if (lock_fd_ >= 0) close(lock_fd_);
}

void InstanceLock::release() {
  if (listen_fd_ >= 0) {
    // Wakes the listening thread's accept; the thread closes the socket.
    shutdown(listen_fd_, SHUT_RDWR);
    unlink(socket_path_.c_str());
    listen_fd_ = -1;
  }
  // Waits for a running on_launch to return, so release must not be called from that callback: a
  // thread cannot join itself. A second call finds nothing to do.
  if (listener_.joinable()) listener_.join();
}

Result<Acquired> InstanceLock::acquire() {
  // Never through a link, and never truncating a file that is not our own lock.
  const int fd = open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) return fail(lock_path_ + ": " + os_error(errno));
  struct stat st {};
  // Checks the opened descriptor rather than the path, so the file examined is the very one locked
  // below.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return fail(ErrorKind::Refused, lock_path_ + " bizim kilit dosyamız değil");
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) return Acquired::HeldElsewhere;
    return fail(lock_path_ + ": " + os_error(err));
  }
  lock_fd_ = fd;
  // Emptied only after the lock is ours, so a process that loses the race does not erase the
  // holder's pid. A failed write is ignored, as the lock does not depend on the content.
  if (ftruncate(lock_fd_, 0) == 0) {
    const std::string pid = std::to_string(getpid()) + "\n";
    (void)!pwrite(lock_fd_, pid.data(), pid.size(), 0);
  }
  return Acquired::Yes;
}

namespace {
// Tokens are short ASCII ids (a UUID, or a host name, a counter and "_TIME<n>").
constexpr size_t kMaxToken = 512;
bool plausible_token(std::string_view t) {
  return !t.empty() && t.size() <= kMaxToken &&
         std::all_of(t.begin(), t.end(), [](char c) { return c > ' ' && c < 0x7f; });
}
}  // namespace

std::string activation_token_from(const char* xdg_activation_token, const char* desktop_startup_id) {
  // An unset or implausible first value falls through to the second; if neither fits, the result
  // is empty.
  for (const char* t : {xdg_activation_token, desktop_startup_id})
    if (t && plausible_token(t)) return t;
  return {};
}

std::optional<Launch> parse_launch(std::string_view line) {
  // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
  // ends in nullopt.
  const auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto found = j.find("args");
  if (found == j.end() || !found->is_array()) return std::nullopt;
  Launch out;
  // Entries that are not strings are skipped: ["a",1,"b"] gives "a" and "b". Likewise an
  // implausible token is left out without losing the launch.
  for (const auto& a : *found)
    if (a.is_string()) out.args.push_back(a.get<std::string>());
  if (const auto token = j.find("activation_token"); token != j.end() && token->is_string()) {
    const auto& text = token->get_ref<const std::string&>();
    if (plausible_token(text)) out.activation_token = text;
  }
  return out;
}

std::string launch_line(const Launch& launch) {
  nlohmann::json msg = {{"args", launch.args}};
  if (!launch.activation_token.empty()) msg["activation_token"] = launch.activation_token;
  // dump escapes newlines inside strings, so the one appended here is the only one and marks the
  // end of the message for read_line.
  return msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<std::vector<std::string>> launch_arguments(std::string_view line) {
  auto launch = parse_launch(line);
  if (!launch) return std::nullopt;
  return std::move(launch->args);
}

// Call it only after acquire gave Yes, since it removes any socket file at the path. on_launch
// runs on the listening thread, one launch at a time.
bool InstanceLock::listen(std::function<void(Launch)> on_launch) {
  sockaddr_un addr;
  if (!make_address(socket_path_, &addr)) return false;
  // We hold the lock, so a socket file left here belongs to an instance that is gone.
  unlink(socket_path_.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    close(fd);
    return false;
  }
  chmod(socket_path_.c_str(), 0600);
  listen_fd_ = fd;
  // The thread works on copies of the descriptor and the user id, so release can reset listen_fd_
  // without the thread reading it.
  const uid_t uid = uid_;
  listener_ = std::thread([fd, uid, on_launch = std::move(on_launch)] {
    for (;;) {
      int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        break;
      }
      // Only the same user may hand us a launch.
      if (!peer_is(client, uid)) {
        close(client);
        continue;
      }
      // Clients are served in turn, so a silent one delays the next by up to two seconds.
      const auto line = read_line(client, 2000);
      auto launch = line ? parse_launch(*line) : std::nullopt;
      // Moving the contents out leaves the optional engaged, so the test below still answers "ok".
      // That answer waits for on_launch to return, and forward allows five seconds for it.
      if (launch) on_launch(std::move(*launch));
      write_all(client, launch ? "ok\n" : "error\n");
      close(client);
    }
    close(fd);
  });
  return true;
}

Result<void> InstanceLock::forward(const Launch& launch) {
  sockaddr_un addr;
  if (!make_address(socket_path_, &addr)) return fail("soket yolu çok uzun: " + socket_path_);
  const std::string text = launch_line(launch);
  // The running instance may still be starting: give it a few seconds to open its socket.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string last = "bağlanılamadı";
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("soket açılamadı: " + os_error(errno));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // The launch's links go only to an instance of the same user.
      if (!peer_is(fd, uid_)) {
        close(fd);
        return fail(ErrorKind::Refused, "soket başka bir kullanıcıya ait: " + socket_path_);
      }
      bool sent = write_all(fd, text);
      auto answer = sent ? read_line(fd, 5000) : std::nullopt;
      close(fd);
      if (answer && *answer == "ok") return ok();
      // Only a failed connect is retried. Once connected, a missing answer ends the attempt,
      // because the launch may already have been carried out and sending it again could run it
      // twice.
      return fail("çalışan örnek yanıt vermedi");
    }
    last = os_error(errno);
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fail("çalışan örneğe ulaşılamadı: " + last);
}

}  // namespace tivli::instance

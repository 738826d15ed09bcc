/*
 * Lets one instance run at a time and hands later launches to it. acquire() takes a file lock; the
 * process that holds it calls listen(), which serves a Unix socket from a detached thread and
 * posts each launch to the main thread. A process that is refused the lock calls forward(), which
 * sends its arguments as one line of JSON and waits for a line saying ok. listen() must follow a
 * successful acquire(), because it deletes whatever socket file it finds.
 */
#include "shell/gtk/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/manifest.h"
#include "shell/gtk/dirs.h"
#include "shell/gtk/main_thread.h"

namespace tivli::gtkshell {

namespace {
// Tested before each read, so a line may pass 1 MiB by less than one 4096-byte buffer; without a
// newline by then it is refused.
constexpr size_t kMaxMessage = 1 << 20;

bool write_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // send may take only part of the data: if 4 of 10 bytes go out, the next pass sends the other
    // 6. MSG_NOSIGNAL turns a closed peer into an error instead of a fatal SIGPIPE.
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
    // Recomputed on each pass, so a peer that trickles bytes can't stretch the limit: 1500 ms into
    // 2000, poll waits at most 500.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed before sending a newline; the partial line is discarded.
    if (n <= 0) return std::nullopt;
    out.append(buf, static_cast<size_t>(n));
    if (auto nl = out.find('\n'); nl != std::string::npos) return out.substr(0, nl);
  }
  return std::nullopt;
}

bool make_address(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // Leaves room for the terminating zero that memset put there: with Linux's 108-byte sun_path,
  // the longest path is 107 bytes.
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size());
  return true;
}
}  // namespace

InstanceLock::InstanceLock() {
  const auto dir = dirs::runtime();
  lock_path_ = (dir / (std::string(config::kIdentifier) + ".lock")).string();
  socket_path_ = (dir / (std::string(config::kIdentifier) + ".sock")).string();
}

InstanceLock::~InstanceLock() {
  // The socket file goes before the lock does; otherwise a successor could take the lock, bind its
  // own socket and have it deleted here.
  release();
  if (lock_fd_ >= 0) close(lock_fd_);
}

void InstanceLock::release() {
  if (listen_fd_ < 0) return;
  // Makes the blocked accept4 fail, which ends the listener thread.
  shutdown(listen_fd_, SHUT_RDWR);
  unlink(socket_path_.c_str());
  listen_fd_ = -1;
}

bool InstanceLock::acquire() {
  lock_fd_ = open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) return true;  // nowhere to keep a lock: do not refuse to start
  // The kernel drops the lock when its holder dies, so a leftover file never blocks a start.
  // LOCK_NB refuses at once instead of waiting.
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
    // Emptied first, or a shorter pid would leave digits of the previous one behind it.
    if (ftruncate(lock_fd_, 0) == 0) {
      std::string pid = std::to_string(getpid()) + "\n";
      (void)!write(lock_fd_, pid.data(), pid.size());
    }
    return true;
  }
  close(lock_fd_);
  lock_fd_ = -1;
  return false;
}

bool InstanceLock::listen(std::function<void(std::vector<std::string>)> on_launch) {
  sockaddr_un addr;
  if (!make_address(socket_path_, &addr)) return false;
  // We hold the lock, so a socket file left here belongs to an instance that is gone.
  unlink(socket_path_.c_str());
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 8) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  chmod(socket_path_.c_str(), 0600);
  // The thread gets its own copy of the descriptor and never touches this object, which may be
  // destroyed first.
  int fd = listen_fd_;
  std::thread([fd, on_launch = std::move(on_launch)] {
    for (;;) {
      int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // Only the same user may hand us a launch.
      ucred cred{};
      socklen_t len = sizeof cred;
      if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
        close(client);
        continue;
      }
      // Clients are served one at a time, so a silent one holds up the next for about two seconds
      // at most.
      auto line = read_line(client, 2000);
      std::vector<std::string> args;
      bool ok = false;
      if (line) {
        // With exceptions off, bad JSON yields a value that is not an object, and the client is
        // answered with an error.
        auto j = nlohmann::json::parse(*line, nullptr, false);
        if (j.is_object() && j.contains("args") && j["args"].is_array()) {
          ok = true;
          // Entries that are not strings are skipped; an empty array still counts as a launch.
          for (auto& a : j["args"])
            if (a.is_string()) args.push_back(a.get<std::string>());
        }
      }
      // Answered before the launch is posted: ok means the arguments were understood, not that
      // they have been acted on.
      write_all(client, ok ? "ok\n" : "error\n");
      close(client);
      if (ok) post_main([on_launch, args] { on_launch(args); });
    }
  }).detach();
  return true;
}

// Returns nullopt on success and the error text otherwise.
std::optional<std::string> InstanceLock::forward(const std::vector<std::string>& args) {
  sockaddr_un addr;
  if (!make_address(socket_path_, &addr)) return "soket yolu çok uzun: " + socket_path_;
  nlohmann::json msg = {{"args", args}};
  // Invalid UTF-8 is replaced rather than thrown on. JSON escapes newlines inside arguments, so
  // the one added here is the only one.
  std::string text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // The running instance may still be starting: give it a few seconds to open its socket.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string last = "bağlanılamadı";
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("soket açılamadı: ") + std::strerror(errno);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      bool sent = write_all(fd, text);
      auto answer = sent ? read_line(fd, 5000) : std::nullopt;
      close(fd);
      if (answer && *answer == "ok") return std::nullopt;
      // Only a failed connect is retried; sending again after a connection could deliver the same
      // launch twice.
      return std::string("çalışan örnek yanıt vermedi");
    }
    last = std::strerror(errno);
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "çalışan örneğe ulaşılamadı: " + last;
}

}  // namespace tivli::gtkshell

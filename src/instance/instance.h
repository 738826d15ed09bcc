// Single instance without relying on the session bus: a lock file and a Unix socket in a folder
// only this user can enter. The holder of the lock is the running instance; later launches hand
// it their arguments over the socket and end. Both ends check that the other is the same user.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/result.h"

namespace tivli::instance {

// Fails (Refused) unless `dir` itself (not a link to it) is a directory owned by `uid` with mode
// 0700.
Result<void> check_private_dir(const std::filesystem::path& dir, uid_t uid);

// Where the lock and the socket live: `xdg_runtime_dir` when it is such a private directory,
// else `<tmp>/tivli-<uid>`, created 0700 and checked the same way. Fails when neither is.
Result<std::filesystem::path> runtime_dir(const char* xdg_runtime_dir, const std::filesystem::path& tmp, uid_t uid);

enum class Acquired {
  Yes,            // this process is the running instance
  HeldElsewhere,  // another instance runs: forward to it
};

// What a later launch hands over: its arguments and the activation token its launcher gave it
// (empty without one), which lets the running instance raise its window on Wayland compositors
// and others that refuse focus to a window nobody asked for.
struct Launch {
  std::vector<std::string> args;
  std::string activation_token;
  bool operator==(const Launch&) const = default;
};

// The token a launcher gave this process: XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID.
std::string activation_token_from(const char* xdg_activation_token, const char* desktop_startup_id);

// The line a later launch sends: `{"args": [...], "activation_token": "..."}`. Argument entries
// that are not strings are dropped; a token that is not a short printable string is ignored.
// Nothing when the line is not that shape. Never throws.
std::optional<Launch> parse_launch(std::string_view line);
std::string launch_line(const Launch& launch);
// The arguments of such a line.
std::optional<std::vector<std::string>> launch_arguments(std::string_view line);

class InstanceLock {
 public:
  // `dir` must have passed the checks above; `uid` is the only user a peer may be.
  InstanceLock(std::filesystem::path dir, const std::string& name, uid_t uid);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Fails when the lock file cannot be used safely (a link, not ours, not a file).
  Result<Acquired> acquire();
  // Starts accepting later launches; `on_launch` runs on the listening thread with what they
  // hand over, before the launch is answered.
  bool listen(std::function<void(Launch)> on_launch);
  // From a later launch: hands it to the running instance.
  Result<void> forward(const Launch& launch);
  // Stops listening and removes the socket file; the lock goes with the process.
  void release();

  const std::string& socket_path() const { return socket_path_; }

 private:
  std::string lock_path_;
  std::string socket_path_;
  uid_t uid_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::thread listener_;
};

}  // namespace tivli::instance

// Single instance without relying on the session bus: a lock file and a Unix socket in the
// runtime directory. The holder of the lock is the running instance; later launches hand it
// their arguments over the socket and end.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tivli::gtkshell {

class InstanceLock {
 public:
  InstanceLock();
  ~InstanceLock();
  // True when this process now holds the lock (it is the running instance).
  bool acquire();
  // Starts accepting later launches; `on_launch` runs on the main thread with their arguments.
  bool listen(std::function<void(std::vector<std::string>)> on_launch);
  // From a later launch: hands the arguments to the running instance. Error text on failure.
  std::optional<std::string> forward(const std::vector<std::string>& args);
  // Removes the socket file; the lock goes with the process.
  void release();

 private:
  std::string lock_path_;
  std::string socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
};

}  // namespace tivli::gtkshell

// The application's single instance: the lock and socket of instance/instance.h in the runtime
// folder, with launches handed to the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "instance/instance.h"
#include "util/result.h"

namespace tivli::platform {

class InstanceLock {
 public:
  InstanceLock();
  ~InstanceLock();
  // True when this process now holds the lock (it is the running instance). Also true, with a
  // line on standard error, when no private folder or lock file can be had: the session bus
  // name is then the only guard against a second instance.
  bool acquire();
  // Starts accepting later launches; `on_launch` runs on the main thread with what they hand over.
  bool listen(std::function<void(instance::Launch)> on_launch);
  // From a later launch: hands the arguments and this process's activation token to the running
  // instance.
  Result<void> forward(const std::vector<std::string>& args);
  // Removes the socket file; the lock goes with the process.
  void release();

 private:
  std::unique_ptr<instance::InstanceLock> lock_;  // none without a private folder
  bool held_ = false;
};

}  // namespace tivli::platform

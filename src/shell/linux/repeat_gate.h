// A held key acts once. Keyboards repeat a held key: X11 key grabs see a press per repeat (with
// detectable auto-repeat) or a release and a press with the same server time per repeat
// (without it). The gate lets only the first press of a hold through.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tivli::linux_desktop {

class RepeatGate {
 public:
  // A press of `key` (any stable name of the combination). True when it should act: the key was
  // not held. `time` is the event's server time in milliseconds, when known.
  bool press(const std::string& key, std::optional<uint32_t> time = std::nullopt);
  // A release of `key`: the next press acts again, unless it carries the same server time as
  // this release (the release half of an auto-repeat pair).
  void release(const std::string& key, std::optional<uint32_t> time = std::nullopt);
  // Forgets every held key (after the grabs change, a release may never come).
  void clear();

 private:
  struct Key {
    bool held = false;
    std::optional<uint32_t> released_at;
  };
  std::mutex lock_;
  std::map<std::string, Key> keys_;
};

}  // namespace tivli::linux_desktop

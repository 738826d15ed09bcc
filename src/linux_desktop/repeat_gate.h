// A held key acts once. Keyboards repeat a held key: X11 key grabs see a press per repeat (with
// detectable auto-repeat) or a release and a press with the same server time per repeat
// (without it); KDE's portal sends Activated per repeat, all with timestamp 0, like a shortcut
// fired through its D-Bus, which no Deactivated follows. The gate lets only the first press of
// a hold through. A release that never comes must not swallow the next press: a hold ends by
// itself once no press was seen for a while.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tivli::linux_desktop {

class RepeatGate {
 public:
  // Milliseconds on a monotonic clock (tests pass their own).
  using Clock = std::function<int64_t()>;
  // Longer than any keyboard's repeat delay (KDE and GNOME default to 600 ms, X servers to 660):
  // a held key presses again well within it.
  static constexpr int64_t kHoldLapseMs = 1000;

  explicit RepeatGate(Clock now = {});

  // A press of `key` (any stable name of the combination). True when it should act: the key was
  // not held. `time` is the event's server time in milliseconds, when known. `at` is when the
  // press happened, in milliseconds on one clock for every press of the key (the server's, or
  // when the message arrived), when known: a busy main loop handles queued repeats late, and
  // the clock at handling would take them for a lapsed hold. Else the gate's clock.
  bool press(const std::string& key, std::optional<uint32_t> time = std::nullopt,
             std::optional<int64_t> at = std::nullopt);
  // A release of `key`: the next press acts again, unless it carries the same server time as
  // this release (the release half of an auto-repeat pair).
  void release(const std::string& key, std::optional<uint32_t> time = std::nullopt);
  // Forgets every held key (after the grabs change, a release may never come).
  void clear();

 private:
  struct Key {
    bool held = false;
    int64_t last_press = 0;
    std::optional<uint32_t> released_at;
  };
  bool held_now(Key& k, int64_t now) const;
  Clock now_;
  std::mutex lock_;
  std::map<std::string, Key> keys_;
};

}  // namespace tivli::linux_desktop

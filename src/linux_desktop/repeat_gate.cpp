/*
 * Tells the first press of a hold from its repeats, judging by how long ago the key was last
 * pressed and by the server time of its last release, with one mutex guarding both.
 */
#include "linux_desktop/repeat_gate.h"

#include <chrono>

namespace tivli::linux_desktop {

namespace {
int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

RepeatGate::RepeatGate(Clock now) : now_(now ? std::move(now) : Clock(steady_ms)) {}

// Held, and pressed again lately: a repeat. A hold with no press for kHoldLapseMs lost its
// release.
bool RepeatGate::held_now(Key& k, int64_t now) const { return k.held && now - k.last_press < kHoldLapseMs; }

bool RepeatGate::press(const std::string& key, std::optional<uint32_t> time, std::optional<int64_t> at) {
  std::lock_guard guard(lock_);
  const int64_t now = at ? *at : now_();
  Key& k = keys_[key];
  const bool repeat = held_now(k, now);
  // Swallowed repeats renew the hold too: presses at 0, 600 and 1200 ms act once, because 1200 is
  // measured from 600.
  k.last_press = now;
  if (repeat) return false;
  // A release and a press both stamped 5000 are one repeat step: the key counts as held again, but
  // the press does not act.
  const bool repeat_pair = time && k.released_at && *time == *k.released_at;
  k.held = true;
  k.released_at.reset();
  return !repeat_pair;
}

void RepeatGate::release(const std::string& key, std::optional<uint32_t> time) {
  std::lock_guard guard(lock_);
  Key& k = keys_[key];
  k.held = false;
  k.released_at = time;
}

void RepeatGate::clear() {
  std::lock_guard guard(lock_);
  keys_.clear();
}

}  // namespace tivli::linux_desktop

/*
 * Decides per key, under one lock, whether a press acts, from its held flag and last release time.
 */
#include "shell/linux/repeat_gate.h"

namespace tivli::linux_desktop {

bool RepeatGate::press(const std::string& key, std::optional<uint32_t> time) {
  std::lock_guard guard(lock_);
  Key& k = keys_[key];
  if (k.held) return false;
  // Release at 5000, press at 5000: held again, but the press returns false.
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

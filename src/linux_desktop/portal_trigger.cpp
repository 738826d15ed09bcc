#include "linux_desktop/portal_trigger.h"

namespace tivli::linux_desktop {

Result<std::string> portal_trigger(const shortcuts::Shortcut& shortcut) {
  // The portal matches the unshifted keysym ("e", not "E"); SHIFT is a modifier of its own.
  const auto keysym = shortcuts::keysym_name(shortcut.key);
  if (!keysym) return fail("bu tuş genel kısayol olamaz: " + shortcut.key);
  std::string out;
  if (shortcut.mods & shortcuts::kCtrl) out += "CTRL+";
  if (shortcut.mods & shortcuts::kAlt) out += "ALT+";
  if (shortcut.mods & shortcuts::kShift) out += "SHIFT+";
  if (shortcut.mods & shortcuts::kSuper) out += "LOGO+";
  out += *keysym;
  return out;
}

Result<std::string> portal_trigger(std::string_view accelerator) {
  auto parsed = shortcuts::parse_accelerator(accelerator, shortcuts::Use::Global);
  if (!parsed) return parsed.failure();
  return portal_trigger(*parsed);
}

}  // namespace tivli::linux_desktop

// The desktop portal names a key combination in the XDG shortcuts format: modifiers CTRL, ALT,
// SHIFT, NUM, LOGO and one XKB keysym name, joined by "+" ("CTRL+SHIFT+space").
#pragma once

#include <string>
#include <string_view>

#include "accelerator/accelerator.h"
#include "util/result.h"

namespace tivli::linux_desktop {

// A parsed shortcut as a portal trigger ("CTRL+ALT+SHIFT+LOGO+<keysym>", in that order).
Result<std::string> portal_trigger(const shortcuts::Shortcut& shortcut);

// A global shortcut setting ("CmdOrCtrl+Shift+Space") as a portal trigger, or the parser's or
// the converter's error text.
Result<std::string> portal_trigger(std::string_view accelerator);

}  // namespace tivli::linux_desktop

// The three global shortcuts of the settings record.
#pragma once

#include <string>
#include <vector>

#include "accelerator/accelerator.h"
#include "ports/shell.h"
#include "state/state.h"

namespace tivli {
class App;
}

namespace tivli::shortcuts {

enum class Action { None, Toggle, Quick, Screenshot };

// A shortcut setting that did not take effect: its field name and what to tell the user.
using Failure = ShortcutFailure;
using Failures = std::vector<Failure>;

// Replaces the registered shortcuts with the three settings, in one batch, logging each outcome
// once the desktop has answered. Returns the settings known not to take effect so far (all of
// them where the desktop answers at once); last_failures follows the desktop's later answer.
Failures register_shortcuts(App& app, const Settings& settings);

// What the latest register_shortcuts of this application returned (the settings save
// registers them itself and reports this to the page).
Failures last_failures(App& app);

// Where the latest register_shortcuts stands: whether the desktop has yet to answer, the fields
// whose shortcut took effect, and those that did not. Nothing claims a shortcut works before
// the desktop said so.
struct Status {
  bool pending = false;
  std::vector<std::string> registered;
  Failures failures;
};
Status status(App& app);

// The first of toggle, quick, screenshot whose current setting parses equal to `pressed`.
Action action_for(const Settings& settings, const Shortcut& pressed);

// Press handler: picks the action under the settings lock, runs it on a new thread.
void handle_shortcut(App& app, const Shortcut& pressed, shell::ShortcutState state);

}  // namespace tivli::shortcuts

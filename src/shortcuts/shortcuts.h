// The three global shortcuts of the settings record.
#pragma once

#include "shell/shell.h"
#include "shortcuts/accelerator.h"
#include "state/state.h"

namespace tivli {
class App;
}

namespace tivli::shortcuts {

enum class Action { None, Toggle, Quick, Screenshot };

// Unregisters everything, then registers the three settings in order, logging each outcome.
void register_shortcuts(App& app, const Settings& settings);

// The first of toggle, quick, screenshot whose current setting parses equal to `pressed`.
Action action_for(const Settings& settings, const Shortcut& pressed);

// Press handler: picks the action under the settings lock, runs it on a new thread.
void handle_shortcut(App& app, const Shortcut& pressed, shell::ShortcutState state);

}  // namespace tivli::shortcuts

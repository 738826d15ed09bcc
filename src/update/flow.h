#pragma once
// The three ways into an update: the periodic check task, the menu check, and the
// page commands check_update / install_update. All of them run on the task pool.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "update/updater.h"
#include "util/answer.h"

namespace tivli {
class App;
}

namespace tivli::update {

// Obtains the updater for the configured endpoints and key, or the reason it cannot.
using UpdaterFactory = std::function<Result<std::unique_ptr<Updater>>()>;

struct FlowOutcome {
  enum Kind {
    Offered,
    NoUpdate,
    Failed,
    Managed,  // a package manager updates this installation: nothing was asked or downloaded
    Blocked,  // an update is offered that this installation cannot take; nothing was downloaded
  } kind = NoUpdate;
  std::string error;    // Failed and Blocked
  std::string version;  // Blocked: the offered version
};

// "Tivli <v> hazır, ancak bu kurulum güncellenemez: <why>"
std::string blocked_message(const std::string& version, const std::string& why);

inline constexpr double kFirstCheckDelay = 8;
inline constexpr double kCheckInterval = 21600;  // 6 hours, from the end of each check

// The offer dialog's message; notes count as absent when blank.
std::string offer_message(const std::string& version, const std::optional<std::string>& notes);

// Checks, logs the outcome, offers an update and installs it when accepted. After a
// successful install it asks the shell to restart, which does not come back. A
// package-managed installation is not checked at all; an update that the installation
// cannot take is not offered.
FlowOutcome update_flow(App& app, const UpdaterFactory& factory);

// 8 s, then update_flow every 6 hours for as long as the application runs: it ends when a
// wait is cut short by the executors stopping. `keep_going` is asked before each check; tests
// stop the loop with it.
void update_check_task(
    App& app, const UpdaterFactory& factory, const std::function<bool()>& keep_going = [] { return true; });

// The menu item "update": update_flow, then a dialog for "up to date", a failure, a
// package-managed installation or an update it cannot take.
void menu_check(App& app, const UpdaterFactory& factory, const std::string& running_version);

// UpdateInfo {"version","notes"} as JSON, null when up to date, or the error text.
Answer check_update(const UpdaterFactory& factory);

// null when up to date, the error text, or a restart after a successful install.
Answer install_update(App& app, const UpdaterFactory& factory);

// The application's updater: endpoint and key from the build configuration, the
// running version, and the installation around the running executable.
UpdaterFactory default_updater_factory();

// At start: removes what an update that ended early left behind, and puts back an
// installation that a fallback swap had set aside (see clean_update_leftovers).
void clean_up_interrupted_updates();

// Points the application's update hooks at these flows.
void install_update_hooks(App& app, UpdaterFactory factory);

// The application's assembly: the hooks with the application's updater, after clearing
// what an interrupted update left (clean_up_interrupted_updates).
void install_update_hooks(App& app);

}  // namespace tivli::update

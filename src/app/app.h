// The application handle: what every operation of the core receives.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "ports/shell.h"
#include "state/state.h"
#include "util/answer.h"

namespace tivli {

class App;

// Filled by the update module at assembly; until then they answer that updates are not built.
struct UpdateHooks {
  std::function<Answer(App&)> check_update;
  std::function<Answer(App&)> install_update;
  std::function<void(App&)> menu_check;
  std::function<void(App&)> check_task;
};

class App {
 public:
  explicit App(shell::Shell& shell);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  shell::Shell& shell() { return shell_; }

  // Registered once by the setup routine, before any window exists.
  void register_state(Settings settings);
  bool has_state() const { return state_ != nullptr; }
  AppState& state() { return *state_; }

  UpdateHooks updates;
  // The fleet bridge injected into every main-window page.
  std::string fleet_bridge_script;
  // Set once the hidden palette is on its way (quick.cpp).
  std::atomic<bool> palette_prepared{false};

 private:
  shell::Shell& shell_;
  std::unique_ptr<AppState> state_;
};

}  // namespace tivli

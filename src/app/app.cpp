/*
 * Gives the application handle hooks that already answer, so an operation may call any of them
 * before the update module fills them in.
 */
#include "app/app.h"

namespace tivli {

namespace {
constexpr const char* kNotBuilt = "güncelleme desteği bu sürümde yok";
}

App::App(shell::Shell& shell) : shell_(shell) {
  updates.check_update = [](App&) { return Answer(fail(ErrorKind::Unavailable, kNotBuilt)); };
  updates.install_update = [](App&) { return Answer(fail(ErrorKind::Unavailable, kNotBuilt)); };
  updates.menu_check = [](App&) {};
  updates.check_task = [](App&) {};
}

// A second call would destroy the state that references taken from state() still point to.
void App::register_state(Settings settings) { state_ = std::make_unique<AppState>(std::move(settings)); }

}  // namespace tivli

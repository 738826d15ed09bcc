/*
 * Wraps the instance lock so that trouble with it never keeps the application from starting. The
 * constructor finds the private folder, and acquire decides whether this process is the running
 * instance. After that the holder calls listen, while a later launch calls forward. An empty
 * `lock_` means running unguarded.
 */
#include "platform/instance_lock.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>

#include "config/manifest.h"
#include "platform/main_thread.h"

namespace tivli::platform {

namespace {
void unguarded(const std::string& why) {
  std::fprintf(stderr, "Tivli: tek örnek kilidi kullanılamıyor (%s); bu örnek kilitsiz çalışıyor\n", why.c_str());
}
}  // namespace

InstanceLock::InstanceLock() {
  auto dir = instance::runtime_dir(g_getenv("XDG_RUNTIME_DIR"), g_get_tmp_dir(), getuid());
  if (dir)
    lock_ = std::make_unique<instance::InstanceLock>(*dir, config::kIdentifier, getuid());
  else
    unguarded(dir.error());
}

InstanceLock::~InstanceLock() = default;

void InstanceLock::release() {
  if (lock_) lock_->release();
}

bool InstanceLock::acquire() {
  if (!lock_) return true;
  auto got = lock_->acquire();
  if (!got) {
    // Refusing to start over a lock we cannot trust would leave the user without the app.
    unguarded(got.error());
    // Dropping the lock puts the object in the same state as having no folder: listen then answers
    // false and forward fails.
    lock_.reset();
    return true;
  }
  held_ = *got == instance::Acquired::Yes;
  return held_;
}

bool InstanceLock::listen(std::function<void(instance::Launch)> on_launch) {
  // An unguarded instance stops here even though acquire answered true, because `held_` is set
  // only by a lock really obtained.
  if (!lock_ || !held_) return false;
  return lock_->listen([on_launch = std::move(on_launch)](instance::Launch launch) {
    // Each launch posts its own copy of the callback, so the queued work does not depend on the
    // listener's closure.
    post_main([on_launch, launch = std::move(launch)] { on_launch(launch); });
  });
}

Result<void> InstanceLock::forward(const std::vector<std::string>& args) {
  if (!lock_) return fail("tek örnek klasörü yok");
  const std::string token =
      instance::activation_token_from(g_getenv("XDG_ACTIVATION_TOKEN"), g_getenv("DESKTOP_STARTUP_ID"));
  return lock_->forward({args, token});
}

}  // namespace tivli::platform

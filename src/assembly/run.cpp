#include "assembly/run.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/app.h"
#include "assembly/entry.h"
#include "assets/assets.h"
#include "bridge/bridge.h"
#include "cli/early.h"
#include "commands/commands.h"
#include "config/manifest.h"
#include "log/log.h"
#include "platform/instance_lock.h"
#include "platform/main_thread.h"
#include "platform/quitting.h"
#include "policy/policy.h"
#include "ports/toolkit.h"
#include "update/flow.h"
#include "update/http.h"

namespace tivli {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;
// How long a quit waits for the work in flight once every wait has been told to end.
constexpr std::chrono::milliseconds kQuitGrace{500};

// What the application needs compiled in before anything starts.
struct Context {
  std::string fleet_bridge;
  std::string error;
};

void* build_context(void* data) {
  auto* ctx = static_cast<Context*>(data);
  if (config::default_icon_rgba().size() != static_cast<size_t>(config::kIconSize * config::kIconSize * 4)) {
    ctx->error = "uygulama ikonu bulunamadı";
    return nullptr;
  }
  if (policy::capabilities().empty()) {
    ctx->error = "erişim politikası boş";
    return nullptr;
  }
  if (!assets::find_page("index.html")) {
    ctx->error = "yerleşik sayfalar bulunamadı";
    return nullptr;
  }
  ctx->fleet_bridge = std::string(assets::fleet_bridge_script());
  if (ctx->fleet_bridge.empty()) ctx->error = "filo köprüsü betiği bulunamadı";
  return nullptr;
}

// Stops the executors and waits `grace` at most for the work still running to end. Anything
// that overstays it (a call into a library that cannot be interrupted) is left to end with
// the process: false then, and nothing that work may still use can be unwound.
bool stop_executors_within(shell::Toolkit& toolkit, std::chrono::milliseconds grace) {
  auto stopped = std::make_shared<std::promise<void>>();
  auto done = stopped->get_future();
  try {
    std::thread([&toolkit, stopped] {
      toolkit.stop_executors();
      stopped->set_value();
    }).detach();
  } catch (const std::system_error&) {
    return false;  // no thread to wait with: nothing is waited for
  }
  return done.wait_for(grace) == std::future_status::ready;
}

}  // namespace

int run(int argc, char** argv) {
  // --help, --version and --doctor answer without a display; actions become links.
  if (const int code = cli::handle_command_line(argc, argv); code >= 0) return code;
  platform::mark_main_thread();
  const std::unique_ptr<shell::Toolkit> toolkit = shell::make_toolkit();
  toolkit->prepare();

  // The application context is built on its own thread with an 8 MiB stack.
  Context ctx;
  {
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
        pthread_create(&thread, &attr, build_context, &ctx) != 0) {
      std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
      return 101;
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
  }
  if (!ctx.error.empty()) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n", ctx.error.c_str());
    return 101;
  }

  std::vector<std::string> all_args(argv, argv + argc);
  std::vector<std::string> launch_args(argv + std::min(argc, 1), argv + argc);

  // Single instance, with or without a session bus: the lock decides first.
  platform::InstanceLock lock;
  if (!lock.acquire()) {
    if (auto handed = lock.forward(launch_args); !handed) {
      std::fprintf(stderr, "Tivli zaten çalışıyor, ancak ona ulaşılamadı: %s\n", handed.error().c_str());
      return 1;
    }
    return 0;
  }

  if (const auto ended = toolkit->open(argc, argv)) return *ended;

  App app(toolkit->make_shell(all_args));
  app.fleet_bridge_script = ctx.fleet_bridge;
  update::install_update_hooks(app);
  // Pages invoke the command table.
  bridge::Bridge bridge(toolkit->bridge_port(), [&app](std::string_view name, const Payload& payload, Reply reply) {
    return dispatch(app, name, payload, std::move(reply));
  });
  AppEntry entry(app);
  toolkit->attach(app, entry, bridge);

  lock.listen(
      [&toolkit](const instance::Launch& launch) { toolkit->later_launch(launch.args, launch.activation_token); });

  const int code = toolkit->run(argc, argv);
  // The executors go before the application they serve: after this no thread but this one
  // runs on it, and `app` and the shell unwind normally.
  platform::begin_quitting();
  update::abort_transfers();
  if (!stop_executors_within(*toolkit, kQuitGrace)) {
    log_line(app, "kapanış: süren işler beklenmeden bırakıldı");
    lock.release();
    std::fflush(nullptr);
    std::_Exit(code);
  }
  lock.release();
  std::fflush(nullptr);
  return code;
}

}  // namespace tivli

#include "shell/gtk/run.h"
#include "update/flow.h"
#include "update/http.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <fcntl.h>
#include <unistd.h>
#include <csignal>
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
#include "app/setup.h"
#include "assets/assets.h"
#include "cli/cli.h"
#include "cli/early.h"
#include "config/manifest.h"
#include "deeplink/deeplink.h"
#include "log/log.h"
#include "platform/instance_lock.h"
#include "platform/main_thread.h"
#include "platform/quitting.h"
#include "policy/policy.h"
#include "shell/gtk/gtk_shell.h"

namespace tivli::gtkshell {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;
// How long a quit waits for the work in flight once every wait has been told to end.
constexpr std::chrono::milliseconds kQuitGrace{500};

// A DRM render node this user may open: a GPU that WebKit can draw with.
bool usable_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (!g_str_has_prefix(name, "renderD")) continue;
    const std::string path = std::string("/dev/dri/") + name;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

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

struct RunState {
  GtkShell* shell = nullptr;
  App* app = nullptr;
  bool started = false;
  bool ready = false;
  int setup_failed = 0;
};

bool is_deep_link(const char* arg) {
  const std::string prefix = std::string(config::kDeepLinkScheme) + ":";
  return g_ascii_strncasecmp(arg, prefix.c_str(), prefix.size()) == 0;
}

std::string activation_token(GApplicationCommandLine* cl) {
  GVariant* data = g_application_command_line_get_platform_data(cl);
  if (!data) return {};
  const char* wayland = nullptr;
  const char* x11 = nullptr;
  g_variant_lookup(data, "activation-token", "&s", &wayland);
  g_variant_lookup(data, "desktop-startup-id", "&s", &x11);
  std::string token = instance::activation_token_from(wayland, x11);
  g_variant_unref(data);
  return token;
}

int on_command_line(GApplication* gapp, GApplicationCommandLine* cl, gpointer data) {
  auto* st = static_cast<RunState*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cl, &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);

  if (g_application_command_line_get_is_remote(cl) || st->started) {
    // A later launch that reached us over the session bus, with its launcher's token in the
    // platform data.
    if (st->ready) st->shell->second_launch(args, activation_token(cl));
    return 0;
  }
  st->started = true;
  std::vector<std::string> links;
  for (const auto& a : args)
    if (is_deep_link(a.c_str()) || launch_action(a)) links.push_back(a);
  st->shell->set_startup_urls(cli::startup_links(links));

  g_application_hold(gapp);
  const Result<void> started = setup(*st->app);
  g_application_release(gapp);
  if (!started) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", started.error().c_str());
    st->setup_failed = 1;
    g_application_quit(gapp);
    return 1;
  }
  st->ready = true;
  return 0;
}

void on_shutdown(GApplication*, gpointer data) {
  auto* st = static_cast<RunState*>(data);
  // From here on every wait that may last ends, and no update request reaches the network.
  platform::begin_quitting();
  update::abort_transfers();
  if (st->shell) st->shell->shutdown();
}

// Stops the executors and waits `grace` at most for the work still running to end. Anything
// that overstays it (a call into a library that cannot be interrupted) is left to end with
// the process: false then, and nothing that work may still use can be unwound.
bool stop_executors_within(GtkShell& shell, std::chrono::milliseconds grace) {
  auto stopped = std::make_shared<std::promise<void>>();
  auto done = stopped->get_future();
  try {
    std::thread([&shell, stopped] {
      shell.stop_executors();
      stopped->set_value();
    }).detach();
  } catch (const std::system_error&) {
    return false;  // no thread to wait with: nothing is waited for
  }
  return done.wait_for(grace) == std::future_status::ready;
}

// Rendering by what the machine has. Without a GPU, WebKit's accelerated path draws through a
// software GL (llvmpipe): seconds of CPU after each load and a large share of memory, so CPU
// rendering without the DMA-BUF renderer is cheaper there. With a render node the GPU draws.
// TIVLI_RENDERING=gpu|cpu overrides the choice; the chosen value is left in TIVLI_RENDERING for
// the web views' settings.
void choose_rendering() {
  const char* forced = g_getenv("TIVLI_RENDERING");
  bool gpu = false;
  if (forced && (std::string_view(forced) == "gpu" || std::string_view(forced) == "cpu")) {
    gpu = std::string_view(forced) == "gpu";
  } else {
    gpu = usable_render_node();
  }
  if (!gpu) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("TIVLI_RENDERING", gpu ? "gpu" : "cpu", 1);
}

}  // namespace

int run(int argc, char** argv) {
  // --help, --version and --doctor answer without a display; actions become links.
  if (const int code = cli::handle_command_line(argc, argv); code >= 0) return code;
  platform::mark_main_thread();
  choose_rendering();
  // Global shortcuts are X11 key grabs: prefer the X11 backend (XWayland on Wayland sessions).
  gdk_set_allowed_backends("x11,*");
  // The window class (StartupWMClass) and the desktop entry carry the application id.
  g_set_prgname(config::kIdentifier);
  g_set_application_name(config::kProductName);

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

  if (!gtk_init_check(&argc, &argv)) {
    const char* display = g_getenv("DISPLAY");
    std::fprintf(stderr, "Tivli başlatılamadı: ekran açılamadı (DISPLAY=%s)\n", display ? display : "");
    return 1;
  }

  GtkApplication* gapp = gtk_application_new(config::kIdentifier, G_APPLICATION_HANDLES_COMMAND_LINE);
  if (!gapp) {
    std::fprintf(stderr, "Tivli başlatılamadı: uygulama nesnesi oluşturulamadı\n");
    return 1;
  }
  GError* err = nullptr;
  if (!g_application_register(G_APPLICATION(gapp), nullptr, &err)) {
    std::fprintf(stderr, "Tivli başlatılamadı: %s\n", err ? err->message : "kayıt başarısız");
    g_clear_error(&err);
    return 1;
  }
  if (g_application_get_is_remote(G_APPLICATION(gapp))) {
    // Another instance owns the name on this session bus (a different runtime directory):
    // hand it our command line and end with its answer.
    return g_application_run(G_APPLICATION(gapp), argc, argv);
  }

  if (GdkPixbuf* icon = [] {
        auto px = config::default_icon_rgba();
        auto* copy = static_cast<guchar*>(g_memdup2(px.data(), px.size()));
        return gdk_pixbuf_new_from_data(
            copy, GDK_COLORSPACE_RGB, TRUE, 8, config::kIconSize, config::kIconSize, config::kIconSize * 4,
            [](guchar* p, gpointer) { g_free(p); }, nullptr);
      }()) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  GtkShell shell(gapp, all_args);
  App app(shell);
  app.fleet_bridge_script = ctx.fleet_bridge;
  update::install_update_hooks(app);
  shell.attach(&app);

  RunState st;
  st.shell = &shell;
  st.app = &app;
  g_signal_connect(gapp, "command-line", G_CALLBACK(on_command_line), &st);
  g_signal_connect(gapp, "shutdown", G_CALLBACK(on_shutdown), &st);

  lock.listen([&st](const instance::Launch& launch) {
    if (st.ready) st.shell->second_launch(launch.args, launch.activation_token);
  });

  // A session ending (or `kill`) quits like the Quit item: the window state is saved.
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        sig,
        [](gpointer data) -> gboolean {
          static_cast<GtkShell*>(data)->exit(0);
          return G_SOURCE_CONTINUE;
        },
        &shell);

  int status = g_application_run(G_APPLICATION(gapp), argc, argv);
  int code = st.setup_failed ? 1 : (status != 0 ? status : shell.exit_code());
  // The executors go before the application they serve: after this no thread but this one
  // runs on it, and `app` and `shell` unwind normally.
  platform::begin_quitting();
  update::abort_transfers();
  if (!stop_executors_within(shell, kQuitGrace)) {
    log_line(app, "kapanış: süren işler beklenmeden bırakıldı");
    lock.release();
    std::fflush(nullptr);
    std::_Exit(code);
  }
  lock.release();
  std::fflush(nullptr);
  return code;
}

}  // namespace tivli::gtkshell

// The GTK half of a run: the display, the application on the session bus, the shell over them
// and the loop.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/manifest.h"
#include "instance/instance.h"
#include "ports/entry.h"
#include "ports/toolkit.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/web_context.h"

namespace tivli::gtkshell {

namespace {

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

struct RunState {
  GtkShell* shell = nullptr;
  bool started = false;
  bool ready = false;
  int setup_failed = 0;
};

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
  st->shell->set_startup_urls(st->shell->entry().startup_links(args));

  g_application_hold(gapp);
  const Result<void> started = st->shell->entry().on_start();
  g_application_release(gapp);
  if (!started) {
    st->setup_failed = 1;
    g_application_quit(gapp);
    return 1;
  }
  st->ready = true;
  return 0;
}

void on_shutdown(GApplication*, gpointer data) {
  auto* st = static_cast<RunState*>(data);
  if (!st->shell) return;
  st->shell->entry().on_quit();
  st->shell->shutdown();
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

// The script engine's smallest heap before a full collection, in bytes (its default is 32 MB).
// A page's short-lived objects (each answer, each poll) that outlive a young collection wait for
// a full one; with 32 MB the page process swung by up to 40 MB over a long day of questions.
// Read by the page processes from their environment; a value of the user's own stands, and
// TIVLI_LEAN_OFF=heap leaves the engine's default (for measuring what this saves).
void size_script_heap() {
  if (!lean_off("heap")) setenv("JSC_largeHeapSize", "8388608", 0);
}

}  // namespace

class GtkToolkit final : public shell::Toolkit {
 public:
  void prepare() override {
    choose_rendering();
    size_script_heap();
    // Global shortcuts are X11 key grabs: prefer the X11 backend (XWayland on Wayland sessions).
    gdk_set_allowed_backends("x11,*");
    // The window class (StartupWMClass) and the desktop entry carry the application id.
    g_set_prgname(config::kIdentifier);
    g_set_application_name(config::kProductName);
  }

  std::optional<int> open(int& argc, char**& argv) override {
    if (!gtk_init_check(&argc, &argv)) {
      const char* display = g_getenv("DISPLAY");
      std::fprintf(stderr, "Tivli başlatılamadı: ekran açılamadı (DISPLAY=%s)\n", display ? display : "");
      return 1;
    }
    gapp_ = gtk_application_new(config::kIdentifier, G_APPLICATION_HANDLES_COMMAND_LINE);
    if (!gapp_) {
      std::fprintf(stderr, "Tivli başlatılamadı: uygulama nesnesi oluşturulamadı\n");
      return 1;
    }
    GError* err = nullptr;
    if (!g_application_register(G_APPLICATION(gapp_), nullptr, &err)) {
      std::fprintf(stderr, "Tivli başlatılamadı: %s\n", err ? err->message : "kayıt başarısız");
      g_clear_error(&err);
      return 1;
    }
    if (g_application_get_is_remote(G_APPLICATION(gapp_))) {
      // Another instance owns the name on this session bus (a different runtime directory):
      // hand it our command line and end with its answer.
      return g_application_run(G_APPLICATION(gapp_), argc, argv);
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
    return std::nullopt;
  }

  shell::Shell& make_shell(std::vector<std::string> argv) override {
    shell_ = std::make_unique<GtkShell>(gapp_, std::move(argv));
    st_.shell = shell_.get();
    return *shell_;
  }

  bridge::Port& bridge_port() override { return shell_->web_bridge(); }

  void attach(App& app, shell::Entry& entry, bridge::Bridge& bridge) override { shell_->attach(app, entry, bridge); }

  void later_launch(const std::vector<std::string>& args, const std::string& activation_token) override {
    if (st_.ready) shell_->second_launch(args, activation_token);
  }

  int run(int argc, char** argv) override {
    g_signal_connect(gapp_, "command-line", G_CALLBACK(on_command_line), &st_);
    g_signal_connect(gapp_, "shutdown", G_CALLBACK(on_shutdown), &st_);
    // A session ending (or `kill`) quits like the Quit item: the window state is saved.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
      g_unix_signal_add(
          sig,
          [](gpointer data) -> gboolean {
            static_cast<GtkShell*>(data)->exit(0);
            return G_SOURCE_CONTINUE;
          },
          shell_.get());

    const int status = g_application_run(G_APPLICATION(gapp_), argc, argv);
    return st_.setup_failed ? 1 : (status != 0 ? status : shell_->exit_code());
  }

  void stop_executors() override { shell_->stop_executors(); }

 private:
  GtkApplication* gapp_ = nullptr;
  std::unique_ptr<GtkShell> shell_;
  RunState st_;
};

}  // namespace tivli::gtkshell

namespace tivli::shell {

std::unique_ptr<Toolkit> make_toolkit() { return std::make_unique<gtkshell::GtkToolkit>(); }

}  // namespace tivli::shell

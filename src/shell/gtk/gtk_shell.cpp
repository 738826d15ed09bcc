#include "shell/gtk/gtk_shell.h"

#include <filesystem>

#include "update/restart.h"

#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <random>
#include <thread>

#include "app/app.h"
#include "app/setup.h"
#include "cli/cli.h"
#include "config/manifest.h"
#include "shell/gtk/dirs.h"
#include "shell/gtk/main_thread.h"

namespace tivli::gtkshell {

namespace {
std::string random_token() {
  std::random_device rd;
  std::string out;
  const char* hex = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) out += hex[rd() % 16];
  return out;
}
}  // namespace

GtkShell::GtkShell(GtkApplication* gapp, std::vector<std::string> argv)
    : gapp_(gapp), argv_(std::move(argv)), bridge_token_(random_token()) {
  // Resolved now: after an update swaps the installation, /proc/self/exe names the removed file.
  std::error_code ec;
  executable_ = std::filesystem::read_symlink("/proc/self/exe", ec);
}

GtkShell::~GtkShell() = default;

void GtkShell::shutdown() {
  for (auto& [label, w] : windows_) {
    if (w->destroyed) continue;
    save_state_now(w.get());
    reject_pending(w.get(), "uygulama kapanıyor");
  }
  unregister_all_shortcuts();
  mark_main_loop_stopped();
}

void GtkShell::second_launch(const std::vector<std::string>& args) {
  if (cli::raises_main(args)) on_second_instance(app());
  std::vector<std::string> links;
  const std::string prefix = std::string(config::kDeepLinkScheme) + ":";
  for (const auto& a : args)
    if (g_ascii_strncasecmp(a.c_str(), prefix.c_str(), prefix.size()) == 0) links.push_back(a);
  if (!links.empty()) on_deep_links(app(), std::move(links));
}

// --- dialogs ---

bool GtkShell::message_dialog(const shell::MessageDialog& d) {
  if (on_main_thread()) return false;  // would block the loop that must show it
  auto promise = std::make_shared<std::promise<bool>>();
  auto future = promise->get_future();
  queue_main([this, d, promise] {
    GtkMessageType type = d.kind == shell::DialogKind::Error     ? GTK_MESSAGE_ERROR
                          : d.kind == shell::DialogKind::Warning ? GTK_MESSAGE_WARNING
                                                                 : GTK_MESSAGE_INFO;
    Window* parent = find("main");
    GtkWindow* transient =
        parent && gtk_widget_get_visible(GTK_WIDGET(parent->window)) ? parent->window : nullptr;
    GtkWidget* dialog = gtk_message_dialog_new(transient, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                               d.buttons ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s",
                                               d.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
    if (d.buttons) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), d.buttons->second.c_str(), GTK_RESPONSE_REJECT);
      gtk_dialog_add_button(GTK_DIALOG(dialog), d.buttons->first.c_str(), GTK_RESPONSE_ACCEPT);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    }
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    auto* holder = new std::shared_ptr<std::promise<bool>>(promise);
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
          auto* p = static_cast<std::shared_ptr<std::promise<bool>>*>(data);
          if (*p) {
            (*p)->set_value(response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK);
            p->reset();
          }
          gtk_widget_destroy(GTK_WIDGET(dlg));
        }),
        holder,
        +[](gpointer data, GClosure*) {
          auto* p = static_cast<std::shared_ptr<std::promise<bool>>*>(data);
          if (*p) (*p)->set_value(false);
          delete p;
        },
        GConnectFlags(0));
    gtk_widget_show(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  });
  while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    if (main_loop_stopped()) return false;
  }
  return future.get();
}

// --- badge: the launcher entry signal that docks and panels listen to ---

void GtkShell::set_dock_badge(const std::optional<std::string>& label) {
  post_main([label] {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    gint64 count = 0;
    bool visible = false;
    if (label) {
      char* end = nullptr;
      long long n = g_ascii_strtoll(label->c_str(), &end, 10);
      if (end && *end == '\0' && !label->empty()) {
        count = n;
        visible = n > 0;
      }
    }
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count));
    g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(visible));
    std::string app_uri = std::string("application://") + config::kIdentifier + ".desktop";
    g_dbus_connection_emit_signal(bus, nullptr, "/dev/tivli/desktop/launcher", "com.canonical.Unity.LauncherEntry",
                                  "Update", g_variant_new("(sa{sv})", app_uri.c_str(), &props), nullptr);
    g_object_unref(bus);
  });
}

// --- directories ---

std::optional<std::filesystem::path> GtkShell::config_dir() { return dirs::config(); }
std::optional<std::filesystem::path> GtkShell::log_dir() { return dirs::state(); }
std::optional<std::filesystem::path> GtkShell::cache_dir() { return dirs::cache(); }

// --- threads and tasks ---

Result<void> GtkShell::run_on_commands(std::function<void()> fn) {
  if (!commands_.push(std::move(fn))) return fail("uygulama kapanıyor");
  return ok();
}

void GtkShell::stop_executors() {
  mark_main_loop_stopped();
  commands_.stop();
  tasks_.stop();
}

void GtkShell::spawn_task(std::function<void()> fn) { (void)tasks_.push(std::move(fn)); }
void GtkShell::sleep_for(double seconds) { tasks_.sleep_for(seconds); }

// --- processes ---

std::optional<std::string> GtkShell::find_program(const std::string& name) {
  char* path = g_find_program_in_path(name.c_str());
  if (!path) return std::nullopt;
  std::string out = path;
  g_free(path);
  return out;
}

Result<shell::ProcessResult> GtkShell::run_process(const std::string& program,
                                                  const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  GError* err = nullptr;
  int status = 0;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_CHILD_INHERITS_STDIN | G_SPAWN_SEARCH_PATH),
                    nullptr, nullptr, nullptr, nullptr, &status, &err)) {
    std::string why = err ? err->message : "başlatılamadı";
    g_clear_error(&err);
    return fail(std::move(why));
  }
  shell::ProcessResult r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return r;
}

// --- deep links and life ---

std::optional<std::vector<std::string>> GtkShell::startup_urls() {
  if (startup_urls_.empty()) return std::nullopt;
  return startup_urls_;
}

void GtkShell::exit(int code) {
  queue_main([this, code] {
    exit_code_ = code;
    g_application_quit(G_APPLICATION(gapp_));
  });
}

void GtkShell::restart() {
  queue_main([this] {
    shutdown();
    fflush(nullptr);
    // The single-instance lock and the bus name go with the old image.
    const std::string why = update::restart(executable_, argv_);
    g_printerr("yeniden başlatılamadı: %s\n", why.c_str());
    exit_code_ = 1;
    g_application_quit(G_APPLICATION(gapp_));
  });
}

}  // namespace tivli::gtkshell

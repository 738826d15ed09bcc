// The web context, the app origin and the page bridge's native end.
#include <gio/gio.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <vector>

#include "app/app.h"
#include "commands/commands.h"
#include "shell/gtk/autostart.h"
#include "shell/gtk/dirs.h"
#include "shell/gtk/downloads.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/notify.h"
#include "shell/gtk/pages.h"
#include "shell/gtk/web_bridge.h"
#include "policy/policy.h"

namespace tivli::gtkshell {

namespace {

void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto page = serve_page(path ? path : "");
  if (!page) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "sayfa bulunamadı");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto* body = new std::string(std::move(page->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  std::string type = page->mime;
  if (type.rfind("text/", 0) == 0 || type == "application/json" || type == "image/svg+xml") type += "; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Benchmark aid (TIVLI_BENCH_RT=N): the native arrival times of N+1 sequential invokes give N
// round trips, timed here because the page's clock only ticks in whole milliseconds.
void note_invoke_for_bench() {
  static const int want = [] {
    const char* v = g_getenv("TIVLI_BENCH_RT");
    return v ? std::atoi(v) + 1 : 0;
  }();
  static std::vector<gint64> stamps;
  if (want < 2 || static_cast<int>(stamps.size()) >= want) return;
  stamps.push_back(g_get_monotonic_time());
  if (static_cast<int>(stamps.size()) < want) return;
  std::vector<gint64> d;
  for (size_t i = 1; i < stamps.size(); ++i) d.push_back(stamps[i] - stamps[i - 1]);
  std::sort(d.begin(), d.end());
  g_print("round-trip n=%zu median-us=%" G_GINT64_FORMAT " p99-us=%" G_GINT64_FORMAT "\n", d.size(), d[d.size() / 2],
          d[d.size() * 99 / 100]);
}

}  // namespace

WebKitWebContext* GtkShell::web_context() {
  if (context_) return context_;
  const std::string data = (dirs::state() / "webkit").string();
  const std::string cache = (dirs::cache() / "webkit").string();
  g_mkdir_with_parents(data.c_str(), 0700);
  g_mkdir_with_parents(cache.c_str(), 0700);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  // Fleet login cookies survive restarts.
  const std::string cookies = data + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_object_unref(manager);
  // A companion app shows a page or two: small memory caches, but the disk cache stays so fleet
  // pages load their assets from it (measured: same memory as "document viewer" on a fleet page,
  // which turns the HTTP cache off altogether).
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  // Spell checking in the chat's fields: Turkish, and the user's own language ("de_DE" and "de"
  // from "de_DE.UTF-8"); languages without an installed dictionary are skipped by the engine.
  std::vector<std::string> langs{"tr_TR"};
  for (const gchar* const* n = g_get_language_names(); *n; ++n)
    if (!strpbrk(*n, ".@") && strcmp(*n, "C") && strcmp(*n, "POSIX") &&
        std::find(langs.begin(), langs.end(), *n) == langs.end())
      langs.emplace_back(*n);
  std::vector<const gchar*> lang_names;
  for (const auto& l : langs) lang_names.push_back(l.c_str());
  lang_names.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context_, lang_names.data());
  webkit_web_context_set_spell_checking_enabled(context_, TRUE);

  const std::string scheme(policy::kAppScheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), on_app_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Secure: the splash may probe loopback and https addresses; CORS-enabled: module scripts load.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  watch_downloads(context_);
  return context_;
}

namespace {

// A WebKit reply object and the JavaScript context its answer is made in.
class WebResponder final : public bridge::Responder {
 public:
  WebResponder(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~WebResponder() override {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  WebResponder(const WebResponder&) = delete;
  WebResponder& operator=(const WebResponder&) = delete;

  void answer(const std::string& envelope) override {
    JSCValue* v = jsc_value_new_string(context_, envelope.c_str());
    webkit_script_message_reply_return_value(reply_, v);
    g_object_unref(v);
  }
  void refuse(const std::string& why) override { webkit_script_message_reply_return_error_message(reply_, why.c_str()); }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Error texts from the desktop helpers, as results.
[[maybe_unused]] Result<void> as_result(const std::optional<std::string>& error) { return error ? fail(*error) : ok(); }
[[maybe_unused]] Result<void> as_result(Result<void> r) { return r; }

}  // namespace

WebBridge::WebBridge(GtkShell& shell)
    : shell_(shell),
      bridge_(*this, [&shell](std::string_view name, const Payload& payload, tivli::Reply reply) {
        return dispatch(shell.app(), name, payload, std::move(reply));
      }) {}

void WebBridge::receive(Window* w, JSCValue* value, WebKitScriptMessageReply* reply) {
  std::string text;
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s ? s : "";
    g_free(s);
  }
  if (g_getenv("TIVLI_TRACE_BRIDGE"))
    g_printerr("tivli: bridge %s %s %s\n", w->label.c_str(), w->committed_uri.c_str(), text.c_str());
  bridge_.receive(w->label, w->committed_uri, text,
                  std::make_unique<WebResponder>(reply, jsc_value_get_context(value)));
}

void WebBridge::post_main(std::function<void()> fn) { gtkshell::post_main(std::move(fn)); }

void WebBridge::post_commands(std::function<void()> fn) { shell_.commands().push(std::move(fn)); }

void WebBridge::set_size(const std::string& label, int width, int height) {
  Window* w = shell_.find(label);
  if (!w) return;
  if (w->resizable) gtk_window_resize(w->window, width, height);
  else fix_size(w->window, width, height);
}

void WebBridge::hide(const std::string& label) {
  if (Window* w = shell_.find(label)) gtk_widget_hide(GTK_WIDGET(w->window));
}

void WebBridge::start_dragging(const std::string& label) {
  Window* w = shell_.find(label);
  if (!w || !w->pressed) return;
  gtk_window_begin_move_drag(w->window, static_cast<int>(w->press_button), w->press_x, w->press_y, w->press_time);
  w->pressed = false;
}

void WebBridge::write_clipboard(const std::string& text) {
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
  gtk_clipboard_store(cb);
}

Result<void> WebBridge::open_url(const std::string& url) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) return ok();
  std::string reason = err ? err->message : "bilinmeyen hata";
  g_clear_error(&err);
  return fail(reason);
}

Result<void> WebBridge::notify(const std::string& title, const std::string& body) {
  return as_result(send_notification(title, body));
}

Result<void> WebBridge::autostart_enable() { return as_result(autostart::enable(shell_.executable_.string())); }

Result<void> WebBridge::autostart_disable() { return as_result(autostart::disable()); }

bool WebBridge::autostart_enabled() { return autostart::is_enabled(); }

void WebBridge::note_invoke() { note_invoke_for_bench(); }

void GtkShell::on_bridge_message(Window* w, JSCValue* value, WebKitScriptMessageReply* reply) {
  web_bridge_->receive(w, value, reply);
}

void GtkShell::reject_pending(Window* w, const std::string& why) { web_bridge_->reject_pending(w->label, why); }

}  // namespace tivli::gtkshell

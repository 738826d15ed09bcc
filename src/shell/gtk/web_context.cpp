#include "shell/gtk/web_context.h"

#include <gio/gio.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "platform/dirs.h"
#include "policy/policy.h"
#include "shell/gtk/downloads.h"

namespace tivli::gtkshell {

namespace {

// The app origin: built-in pages with their fallbacks (as asked, ".html", "/index.html", then
// "index.html").
void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto page = assets::find_page(path ? path : "");
  if (!page) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "sayfa bulunamadı");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto* body = new std::string(std::move(page.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  auto response =
      GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  std::string type = page.mime;
  if (type.rfind("text/", 0) == 0 || type == "application/json" || type == "image/svg+xml") type += "; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The page process's size above which it starts giving memory back (a third of it) and
// does so hard (half of it).
constexpr guint kMemoryLimitMB = 160;

// Time without typing after which the spelling dictionaries are given back.
constexpr guint kSpellingIdle = 15 * 60;

}  // namespace

bool lean_off(const char* measure) {
  const char* off = g_getenv("TIVLI_LEAN_OFF");
  if (!off) return false;
  gchar** names = g_strsplit(off, ",", -1);
  const bool found = g_strv_contains(names, measure);
  g_strfreev(names);
  return found;
}

WebKitWebContext* WebContext::context() {
  if (context_) return context_.get();
  const std::string data = (platform::dirs::state() / "webkit").string();
  const std::string cache = (platform::dirs::cache() / "webkit").string();
  g_mkdir_with_parents(data.c_str(), 0700);
  g_mkdir_with_parents(cache.c_str(), 0700);
  auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  // A resident app that shows a page or two: the page process gives back caches and collects
  // garbage early instead of growing towards a browser's footprint, and the network process
  // likewise; neither is ever killed for its size. TIVLI_LEAN_OFF=pressure leaves WebKit's
  // defaults (for measuring what this saves).
  const bool pressure = !lean_off("pressure");
  WebKitMemoryPressureSettings* limits = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(limits, kMemoryLimitMB);
  webkit_memory_pressure_settings_set_conservative_threshold(limits, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(limits, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(limits, 0);
  // Each look reads every web process's memory from /proc: a resident app looks rarely.
  webkit_memory_pressure_settings_set_poll_interval(limits, 30);
  if (pressure) webkit_website_data_manager_set_memory_pressure_settings(limits);
  context_ = GObjectPtr<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(
      pressure ? g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                              "memory-pressure-settings", limits, nullptr)
               : g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(), nullptr)));
  webkit_memory_pressure_settings_free(limits);
  WebKitWebContext* ctx = context_.get();
  // Fleet login cookies survive restarts.
  const std::string cookies = data + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  // A companion app shows a page or two: small memory caches, but the disk cache stays so fleet
  // pages load their assets from it (measured: same memory as "document viewer" on a fleet page,
  // which turns the HTTP cache off altogether).
  webkit_web_context_set_cache_model(
      ctx, lean_off("cache") ? WEBKIT_CACHE_MODEL_WEB_BROWSER : WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  // Spell checking in the chat's fields: Turkish, and the user's own language ("de_DE" and "de"
  // from "de_DE.UTF-8"); languages without an installed dictionary are skipped by the engine.
  // Loaded on demand (load_spelling).
  spelling_languages_ = {"tr_TR"};
  for (const gchar* const* n = g_get_language_names(); *n; ++n)
    if (!strpbrk(*n, ".@") && strcmp(*n, "C") && strcmp(*n, "POSIX") &&
        std::find(spelling_languages_.begin(), spelling_languages_.end(), *n) == spelling_languages_.end())
      spelling_languages_.emplace_back(*n);

  const std::string scheme(policy::kAppScheme);
  webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), on_app_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  // Secure: the splash may probe loopback and https addresses; CORS-enabled: module scripts load.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  watch_downloads(ctx, &run_task_);
  return ctx;
}

void WebContext::load_spelling() {
  if (spelling_loaded_) return;
  std::vector<const gchar*> names;
  for (const auto& l : spelling_languages_) names.push_back(l.c_str());
  names.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context(), names.data());
  webkit_web_context_set_spell_checking_enabled(context(), TRUE);
  spelling_loaded_ = true;
  schedule_release(kSpellingIdle);
}

// Checked once per idle spell, not on a steady tick.
void WebContext::schedule_release(guint seconds) {
  release_timer_ = g_timeout_add_seconds(
      seconds,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<WebContext*>(data);
        self->release_timer_ = 0;
        const gint64 quiet_s = (g_get_monotonic_time() - self->last_key_us_) / G_USEC_PER_SEC;
        if (quiet_s >= kSpellingIdle)
          self->release_spelling();
        else
          self->schedule_release(kSpellingIdle - static_cast<guint>(quiet_s));
        return G_SOURCE_REMOVE;
      },
      this);
}

WebContext::~WebContext() {
  if (load_timer_) g_source_remove(load_timer_);
  if (release_timer_) g_source_remove(release_timer_);
}

void WebContext::release_spelling() {
  if (!spelling_loaded_) return;
  const gchar* none[] = {nullptr};
  webkit_web_context_set_spell_checking_enabled(context(), FALSE);
  webkit_web_context_set_spell_checking_languages(context(), none);
  spelling_loaded_ = false;
  // The dictionaries were the largest thing on this process's heap: hand the pages back.
  malloc_trim(0);
}

gboolean WebContext::on_key(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* self = static_cast<WebContext*>(data);
  // Only a key that writes: a modifier alone or a shortcut loads nothing. A global shortcut's
  // Ctrl and Shift reach the focused view before the grab takes the rest (measured: the Quick
  // Ask shortcut loaded 31 MB of dictionaries into this process).
  // Nor does a shortcut (Ctrl+Q as the first key after start) wait behind their loading.
  const GdkEventKey& key = event->key;
  constexpr guint kShortcutMods = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK;
  if (key.is_modifier || (key.state & kShortcutMods) || gdk_keyval_to_unicode(key.keyval) == 0) return FALSE;
  self->last_key_us_ = g_get_monotonic_time();
  if (!self->spelling_loaded_ && !self->load_timer_) {
    // Right after this key reaches the page, so the words typed from now on are checked; loading
    // holds this thread for a few hundred ms, once per typing session.
    self->load_timer_ = g_idle_add(
        [](gpointer d) -> gboolean {
          auto* s = static_cast<WebContext*>(d);
          s->load_timer_ = 0;
          s->load_spelling();
          return G_SOURCE_REMOVE;
        },
        self);
  }
  return FALSE;
}

WebKitWebView* WebContext::new_view(WebKitUserContentManager* content, WebKitSettings* settings, bool spelling,
                                    bool own_process) {
  GtkWidget* view;
  if (own_process) {
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context(), "user-content-manager", content,
                                   "settings", settings, nullptr));
  } else if (first_view_) {
    // Every window shares the first one's web process.
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view_.get(), "user-content-manager",
                                   content, "settings", settings, nullptr));
  } else {
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context(), "user-content-manager", content,
                                   "settings", settings, nullptr));
    first_view_ = GObjectPtr<WebKitWebView>::ref(WEBKIT_WEB_VIEW(view));
  }
  if (spelling) {
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), this);
    // Measuring what loading on demand saves: loaded now, as well.
    if (lean_off("spelling")) load_spelling();
  }
  return WEBKIT_WEB_VIEW(view);
}

void WebContext::view_gone(WebKitWebView* view, WebKitWebView* successor) {
  if (first_view_.get() != view) return;
  // Later windows share the web process of one that is still open.
  first_view_ = GObjectPtr<WebKitWebView>::ref(successor);
}

}  // namespace tivli::gtkshell

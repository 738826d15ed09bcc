// The web context, the app origin and the page bridge's native end.
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/app.h"
#include "commands/commands.h"
#include "policy/policy.h"
#include "shell/gtk/autostart.h"
#include "shell/gtk/bridge_policy.h"
#include "shell/gtk/bridge_scripts.h"
#include "shell/gtk/dirs.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/notify.h"
#include "shell/gtk/pages.h"
#include "util/text.h"

namespace tivli::gtkshell {

using nlohmann::json;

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

// The page bridge's answer envelopes.
std::string ok_reply(const std::string& id_text, const std::string& value_json) {
  return "{\"id\":" + id_text + ",\"ok\":true,\"value\":" + value_json + "}";
}

std::string error_reply(const std::string& id_text, const std::string& error) {
  return "{\"id\":" + id_text + ",\"ok\":false,\"error\":" + util::json_string_literal(error) + "}";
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
  webkit_web_context_set_spell_checking_enabled(context_, FALSE);

  const std::string scheme(policy::kAppScheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), on_app_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Secure: the splash may probe loopback and https addresses; CORS-enabled: module scripts load.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return context_;
}

void GtkShell::on_bridge_message(Window* w, JSCValue* value, WebKitScriptMessageReply* reply) {
  std::string text;
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s ? s : "";
    g_free(s);
  }
  json msg = json::parse(text, nullptr, false);
  if (!msg.is_object()) {
    webkit_script_message_reply_return_error_message(reply, "geçersiz köprü iletisi");
    return;
  }
  json id = msg.contains("id") && msg["id"].is_number() ? msg["id"] : json(nullptr);
  const std::string op = msg.value("op", std::string());

  const uint64_t token = next_reply_++;
  PendingReply p;
  p.reply = webkit_script_message_reply_ref(reply);
  p.context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  w->pending[token] = p;

  const std::string label = w->label;
  const std::string address = w->committed_uri;
  if (g_getenv("TIVLI_TRACE_BRIDGE")) g_printerr("tivli: bridge %s %s %s\n", label.c_str(), address.c_str(), text.c_str());
  const std::string id_text = id.dump();
  auto ok = [this, label, token, id_text](const std::string& value_json) {
    post_main([=, this] { answer(label, token, ok_reply(id_text, value_json)); });
  };
  auto fail = [this, label, token, id_text](const std::string& error) {
    post_main([=, this] { answer(label, token, error_reply(id_text, error)); });
  };

  std::string target;
  if (op == "invoke") target = msg.contains("cmd") && msg["cmd"].is_string() ? msg["cmd"].get<std::string>() : "";
  if (op == "opener.openUrl" || op == "link")
    target = msg.contains("url") && msg["url"].is_string() ? msg["url"].get<std::string>() : "";
  std::optional<std::string> why;
  if (op == "opener.openUrl" || op == "link") {
    why = refusal(label, address, op, target);
  } else {
    if (w->decisions_for != address || w->decisions.size() > 256) {
      w->decisions.clear();
      w->decisions_for = address;
    }
    const std::string key = op + '\n' + target;
    auto hit = w->decisions.find(key);
    if (hit == w->decisions.end()) hit = w->decisions.emplace(key, refusal(label, address, op, target)).first;
    why = hit->second;
  }
  if (why) return fail(*why);

  if (op == "invoke") {
    note_invoke_for_bench();
    const std::string cmd = target;
    // Moved, never copied: a deeply nested argument is refused by the dispatcher, and copying it
    // here would recurse once per level on the main thread.
    auto payload = std::make_shared<Payload>();
    if (msg.contains("args")) payload->args = std::move(msg["args"]);
    // Most commands answer within microseconds: the main thread waits a moment for the answer
    // and hands it to the page itself, sparing a wake-up of the loop. A slower command answers
    // through the loop as usual; the windows never wait longer than the moment.
    struct Handoff {
      std::mutex mutex;
      bool waiting = true;
      std::optional<std::string> reply;
    };
    auto handoff = std::make_shared<Handoff>();
    auto deliver = [this, label, token, handoff](std::string reply_json) {
      {
        std::lock_guard lock(handoff->mutex);
        if (handoff->waiting && !handoff->reply) {
          handoff->reply = std::move(reply_json);
          return;
        }
      }
      post_main([this, label, token, reply_json] { answer(label, token, reply_json); });
    };
    auto reply_fn = [deliver, id_text](const Outcome& o) {
      if (o.ok) return deliver(ok_reply(id_text, o.json));
      json e = json::parse(o.json, nullptr, false);
      deliver(error_reply(id_text, e.is_string() ? e.get<std::string>() : o.json));
    };
    commands_.push([this, cmd, payload, reply_fn] {
      // The reply may come from another thread, later (task commands); answered at most once.
      bool known = false;
      try {
        known = dispatch(app(), cmd, *payload, reply_fn);
      } catch (const std::exception& e) {
        reply_fn(Outcome::error(std::string("komut hatası: ") + e.what()));
        return;
      }
      if (!known) reply_fn(Outcome::error(unknown_command_text(cmd)));
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(150);
    for (;;) {
      std::unique_lock lock(handoff->mutex);
      if (handoff->reply) {
        std::string reply = std::move(*handoff->reply);
        handoff->waiting = false;
        lock.unlock();
        answer(label, token, reply);
        return;
      }
      if (std::chrono::steady_clock::now() >= until) {
        handoff->waiting = false;
        return;
      }
      lock.unlock();
      std::this_thread::yield();
    }
  }

  if (op == "opener.openUrl" || op == "link") {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &err)) {
      std::string why = err ? err->message : "bilinmeyen hata";
      g_clear_error(&err);
      return fail("adres açılamadı: " + why);
    }
    return ok("null");
  }

  if (op == "event.listen") return ok("null");
  if (op == "window.setSize") {
    double width = msg.value("width", 0.0), height = msg.value("height", 0.0);
    if (!(width >= 1 && height >= 1 && width <= 16384 && height <= 16384)) return fail("geçersiz pencere boyutu");
    int iw = static_cast<int>(width + 0.5), ih = static_cast<int>(height + 0.5);
    if (w->resizable) gtk_window_resize(w->window, iw, ih);
    else fix_size(w->window, iw, ih);
    return ok("null");
  }
  if (op == "window.hide") {
    gtk_widget_hide(GTK_WIDGET(w->window));
    return ok("null");
  }
  if (op == "window.startDragging") {
    if (w->pressed) {
      gtk_window_begin_move_drag(w->window, static_cast<int>(w->press_button), w->press_x, w->press_y, w->press_time);
      w->pressed = false;
    }
    return ok("null");
  }
  if (op == "notification.isPermissionGranted") return ok("true");
  if (op == "notification.requestPermission") return ok("\"granted\"");
  if (op == "notification.notify") {
    std::string title = msg.value("title", std::string()), body = msg.value("body", std::string());
    commands_.push([title, body, ok, fail] {
      if (auto err = send_notification(title, body)) fail(*err);
      else ok("null");
    });
    return;
  }
  if (op == "clipboard.writeText") {
    std::string t = msg.value("text", std::string());
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(cb, t.c_str(), static_cast<gint>(t.size()));
    gtk_clipboard_store(cb);
    return ok("null");
  }
  if (op == "autostart.enable" || op == "autostart.disable" || op == "autostart.isEnabled") {
    commands_.push([op, ok, fail, exe = executable_.string()] {
      if (op == "autostart.isEnabled") return ok(autostart::is_enabled() ? "true" : "false");
      auto err = op == "autostart.enable" ? autostart::enable(exe) : autostart::disable();
      if (err) fail(*err);
      else ok("null");
    });
    return;
  }
  fail("bilinmeyen köprü işlemi: " + op);
}

void GtkShell::answer(const std::string& label, uint64_t token, const std::string& reply_json) {
  Window* w = find(label);
  if (!w) return;
  auto it = w->pending.find(token);
  if (it == w->pending.end()) return;  // already answered, or the page went away
  PendingReply p = it->second;
  w->pending.erase(it);
  JSCValue* v = jsc_value_new_string(p.context, reply_json.c_str());
  webkit_script_message_reply_return_value(p.reply, v);
  g_object_unref(v);
  webkit_script_message_reply_unref(p.reply);
  g_object_unref(p.context);
}

void GtkShell::reject_pending(Window* w, const std::string& why) {
  auto pending = std::move(w->pending);
  w->pending.clear();
  for (auto& [token, p] : pending) {
    webkit_script_message_reply_return_error_message(p.reply, why.c_str());
    webkit_script_message_reply_unref(p.reply);
    g_object_unref(p.context);
  }
}

}  // namespace tivli::gtkshell

// The web context, the app origin and the page bridge's native end.
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/app.h"
#include "bridge/access.h"
#include "bridge/message.h"
#include "commands/commands.h"
#include "policy/policy.h"
#include "shell/gtk/autostart.h"
#include "shell/gtk/bridge_scripts.h"
#include "shell/gtk/dirs.h"
#include "shell/gtk/downloads.h"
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

void GtkShell::on_bridge_message(Window* w, JSCValue* value, WebKitScriptMessageReply* reply) {
  std::string text;
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s ? s : "";
    g_free(s);
  }
  if (g_getenv("TIVLI_TRACE_BRIDGE"))
    g_printerr("tivli: bridge %s %s %s\n", w->label.c_str(), w->committed_uri.c_str(), text.c_str());
  bridge::ReadResult read = bridge::read_message(text);
  if (auto* bad = std::get_if<bridge::ReadError>(&read)) {
    // Only a usable id lets the page's promise hear of it; anything else just ends the message.
    if (!bad->id) {
      webkit_script_message_reply_return_error_message(reply, bad->text.c_str());
      return;
    }
    JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), bridge::error_reply(*bad->id, bad->text).c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    return;
  }
  bridge::Request msg = std::get<bridge::Request>(std::move(read));
  const bridge::Op op = msg.op;
  const std::string op_name(bridge::op_name(op));

  const uint64_t token = next_reply_++;
  PendingReply p;
  p.reply = webkit_script_message_reply_ref(reply);
  p.context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  w->pending[token] = p;

  const std::string label = w->label;
  const std::string address = w->committed_uri;
  // Messages without an id (the relay's own) are answered too, so their reply object is released.
  const uint64_t id = msg.id.value_or(0);
  auto ok = [this, label, token, id](const std::string& value_json) {
    post_main([=, this] { answer(label, token, bridge::ok_reply(id, value_json)); });
  };
  auto fail = [this, label, token, id](const std::string& error) {
    post_main([=, this] { answer(label, token, bridge::error_reply(id, error)); });
  };

  std::string target;
  if (auto* call = std::get_if<bridge::Invoke>(&msg.fields)) target = call->cmd;
  if (auto* open = std::get_if<bridge::OpenUrl>(&msg.fields)) target = open->url;
  std::optional<std::string> why;
  if (op == bridge::Op::OpenerOpenUrl || op == bridge::Op::Link) {
    why = bridge::refusal(label, address, op_name, target);
  } else {
    if (w->decisions_for != address || w->decisions.size() > 256) {
      w->decisions.clear();
      w->decisions_for = address;
    }
    const std::string key = op_name + '\n' + target;
    auto hit = w->decisions.find(key);
    if (hit == w->decisions.end()) hit = w->decisions.emplace(key, bridge::refusal(label, address, op_name, target)).first;
    why = hit->second;
  }
  if (why) return fail(*why);

  switch (op) {
    case bridge::Op::Invoke: {
      note_invoke_for_bench();
      auto& call = std::get<bridge::Invoke>(msg.fields);
      const std::string cmd = call.cmd;
      // Moved, never copied: a deeply nested argument is refused by the dispatcher, and copying it
      // here would recurse once per level on the main thread.
      auto payload = std::make_shared<Payload>();
      payload->args = std::move(call.args);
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
      auto reply_fn = [deliver, id](const Outcome& o) {
        if (o.ok) return deliver(bridge::ok_reply(id, o.json));
        json e = json::parse(o.json, nullptr, false);
        deliver(bridge::error_reply(id, e.is_string() ? e.get_ref<const std::string&>() : o.json));
      };
      commands_.push([this, cmd, payload, reply_fn] {
        // The reply may come from another thread, later (task commands); answered at most once.
        bool known = false;
        try {
          known = dispatch(app(), cmd, *payload, reply_fn);
        } catch (const std::exception& e) {
          reply_fn(Outcome::error(std::string("komut hatası: ") + e.what()));
          return;
        } catch (...) {
          reply_fn(Outcome::error("komut hatası"));
          return;
        }
        if (!known) reply_fn(Outcome::error(unknown_command_text(cmd)));
      });
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(150);
      for (;;) {
        std::unique_lock lock(handoff->mutex);
        if (handoff->reply) {
          std::string reply_json = std::move(*handoff->reply);
          handoff->waiting = false;
          lock.unlock();
          answer(label, token, reply_json);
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
    case bridge::Op::OpenerOpenUrl:
    case bridge::Op::Link: {
      GError* err = nullptr;
      if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &err)) {
        std::string reason = err ? err->message : "bilinmeyen hata";
        g_clear_error(&err);
        return fail("adres açılamadı: " + reason);
      }
      return ok("null");
    }
    case bridge::Op::EventListen:
      return ok("null");
    case bridge::Op::WindowSetSize: {
      const auto& size = std::get<bridge::SetSize>(msg.fields);
      int iw = static_cast<int>(size.width + 0.5), ih = static_cast<int>(size.height + 0.5);
      if (w->resizable) gtk_window_resize(w->window, iw, ih);
      else fix_size(w->window, iw, ih);
      return ok("null");
    }
    case bridge::Op::WindowHide:
      gtk_widget_hide(GTK_WIDGET(w->window));
      return ok("null");
    case bridge::Op::WindowStartDragging:
      if (w->pressed) {
        gtk_window_begin_move_drag(w->window, static_cast<int>(w->press_button), w->press_x, w->press_y, w->press_time);
        w->pressed = false;
      }
      return ok("null");
    case bridge::Op::NotificationIsPermissionGranted:
      return ok("true");
    case bridge::Op::NotificationRequestPermission:
      return ok("\"granted\"");
    case bridge::Op::NotificationNotify: {
      auto note = std::get<bridge::Notify>(std::move(msg.fields));
      commands_.push([title = std::move(note.title), body = std::move(note.body), ok, fail] {
        if (auto err = send_notification(title, body)) fail(*err);
        else ok("null");
      });
      return;
    }
    case bridge::Op::ClipboardWriteText: {
      const std::string& t = std::get<bridge::WriteText>(msg.fields).text;
      GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_set_text(cb, t.c_str(), static_cast<gint>(t.size()));
      gtk_clipboard_store(cb);
      return ok("null");
    }
    case bridge::Op::AutostartEnable:
    case bridge::Op::AutostartDisable:
    case bridge::Op::AutostartIsEnabled:
      commands_.push([op, ok, fail, exe = executable_.string()] {
        if (op == bridge::Op::AutostartIsEnabled) return ok(autostart::is_enabled() ? "true" : "false");
        const auto done = op == bridge::Op::AutostartEnable ? autostart::enable(exe) : autostart::disable();
        if (!done) fail(done.error());
        else ok("null");
      });
      return;
  }
  fail("bilinmeyen köprü işlemi: " + op_name);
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

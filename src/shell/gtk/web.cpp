// The page bridge's native end.
#include "shell/gtk/web_bridge.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "autostart/autostart.h"
#include "glib/gobject_ptr.h"
#include "platform/dirs.h"
#include "platform/main_thread.h"
#include "platform/notify.h"
#include "shell/gtk/gtk_shell.h"

namespace tivli::gtkshell {

// The variable holds the number of intervals and each interval needs two stamps, so "5" asks for 6
// stamps. Unset gives 0 and text that is not a number gives 1; note() treats both as off.
RoundTripClock::RoundTripClock() {
  const char* v = g_getenv("TIVLI_BENCH_RT");
  want_ = v ? std::atoi(v) + 1 : 0;
}

void RoundTripClock::note() {
  // Once the last stamp is in, later calls return here too, so the result is printed once per
  // process.
  if (want_ < 2 || static_cast<int>(stamps_.size()) >= want_) return;
  stamps_.push_back(g_get_monotonic_time());
  if (static_cast<int>(stamps_.size()) < want_) return;
  std::vector<gint64> d;
  for (size_t i = 1; i < stamps_.size(); ++i) d.push_back(stamps_[i] - stamps_[i - 1]);
  std::sort(d.begin(), d.end());
  // At least two stamps means at least one interval, and both indexes round down to stay below the
  // size: 100 intervals read [50] and [99], a single one reads [0] twice.
  g_print("round-trip n=%zu median-us=%" G_GINT64_FORMAT " p99-us=%" G_GINT64_FORMAT "\n", d.size(), d[d.size() / 2],
          d[d.size() * 99 / 100]);
}

namespace {

// A WebKit reply object and the JavaScript context its answer is made in.
class WebResponder final : public bridge::Responder {
 public:
  // Takes its own reference on both objects, because the bridge receives this responder by
  // ownership and may answer after the signal's arguments are gone.
  WebResponder(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(GObjectPtr<JSCContext>::ref(context)) {}
  ~WebResponder() override { webkit_script_message_reply_unref(reply_); }
  WebResponder(const WebResponder&) = delete;
  WebResponder& operator=(const WebResponder&) = delete;

  // The page receives the envelope as one JavaScript string, not as an object.
  void answer(const std::string& envelope) override {
    auto v = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context_.get(), envelope.c_str()));
    webkit_script_message_reply_return_value(reply_, v.get());
  }
  // Rejects the page's promise, where answer() resolves it.
  void refuse(const std::string& why) override {
    webkit_script_message_reply_return_error_message(reply_, why.c_str());
  }

 private:
  WebKitScriptMessageReply* reply_;  // a boxed type, not a GObject
  GObjectPtr<JSCContext> context_;
};

}  // namespace

namespace {

// The length of a string value in the page's units, read where it lives: copying it out first
// would cost four times its size before anyone decided whether to read it at all.
std::optional<size_t> string_length(JSCValue* v) {
  if (!v || !jsc_value_is_string(v)) return std::nullopt;
  // Compiled once per context (WebKit's own for script messages, UI side only; no page sees it).
  static constexpr const char* kName = "__tivliStringLength";
  // Borrowed from the value, so it is not adopted, unlike the values fetched below.
  JSCContext* context = jsc_value_get_context(v);
  auto length = GObjectPtr<JSCValue>::adopt(jsc_context_get_value(context, kName));
  // A name that was never set comes back as an undefined value rather than null, so the function
  // test is what detects the first use in a context.
  if (!length || !jsc_value_is_function(length.get())) {
    length = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context, "(function (s) { return s.length; })", -1));
    if (!length || !jsc_value_is_function(length.get())) return std::nullopt;
    jsc_context_set_value(context, kName, length.get());
  }
  auto n = GObjectPtr<JSCValue>::adopt(jsc_value_function_call(length.get(), JSC_TYPE_VALUE, v, G_TYPE_NONE));
  if (!n || !jsc_value_is_number(n.get())) return std::nullopt;
  const double d = jsc_value_to_double(n.get());
  // The comparison is false for NaN as well, which keeps it out of the cast.
  return d >= 0 ? std::optional<size_t>(static_cast<size_t>(d)) : std::nullopt;
}

// The string value's text, when it is no longer than `max` units.
std::optional<std::string> bounded_text(JSCValue* v, size_t max) {
  // Units are UTF-16, not bytes: "ağaç" passes a max of 4 yet yields 6 bytes of UTF-8. A value
  // that is not a string and one that is too long both give nullopt, so a caller needing the
  // difference must test the type first.
  const auto length = string_length(v);
  if (!length || *length > max) return std::nullopt;
  char* s = jsc_value_to_string(v);
  std::string text = s ? s : "";
  g_free(s);
  return text;
}

// Empty when the message is not an array; an index past the end gives an undefined value instead.
GObjectPtr<JSCValue> element(JSCValue* array, guint index) {
  if (!jsc_value_is_array(array)) return {};
  return GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(array, index));
}

}  // namespace

void WebBridge::receive(Window* w, JSCValue* value, WebKitScriptMessageReply* reply) {
  // Made before any check, so that every early return below still has something to refuse with.
  auto responder = std::make_unique<WebResponder>(reply, jsc_value_get_context(value));
  // The relay posts [head, body]: the head decides, the body is read only for an allowed call.
  const auto head_value = element(value, 0);
  const auto body_value = element(value, 1);
  if (!head_value || !jsc_value_is_string(head_value.get())) return responder->refuse("geçersiz köprü iletisi");
  const auto head = bounded_text(head_value.get(), bridge::kMaxHeadLength);
  if (!head) return responder->refuse(bridge::kMessageTooLong);
  if (g_getenv("TIVLI_TRACE_BRIDGE"))
    g_printerr("tivli: bridge %s %s %s\n", w->label.c_str(), w->committed_uri().c_str(), head->c_str());
  if (!bridge_) return responder->refuse("uygulama kapanıyor");
  // A bare pointer into body_value, which is released when this function returns: the reader
  // passed below may run only during the bridge's receive() and must not be stored.
  JSCValue* body = body_value.get();
  bridge_->receive(
      w->label, w->committed_uri(), *head, [body](size_t max) { return bounded_text(body, max); },
      std::move(responder));
}

void WebBridge::post_main(std::function<void()> fn) { platform::post_main(std::move(fn)); }

void WebBridge::post_commands(std::function<void()> fn) { shell_.commands().push(std::move(fn)); }

void WebBridge::queue_main(std::function<void()> fn) { platform::queue_main(std::move(fn)); }

// Only asks whether the default main context has a source ready; nothing is dispatched.
bool WebBridge::main_work_due() { return g_main_context_pending(nullptr); }

// No value means that no window has this label.
std::optional<std::string> WebBridge::committed_address(const std::string& label) {
  if (Window* w = shell_.find(label)) return w->committed_uri();
  return std::nullopt;
}

void WebBridge::call(const std::string& label, const bridge::ScriptCall& call,
                     std::function<void(std::optional<std::string>)> done) {
  shell_.windows().call(label, call, std::move(done));
}

void WebBridge::set_size(const std::string& label, int width, int height) {
  shell_.windows().set_size(label, width, height);
}

void WebBridge::hide(const std::string& label) {
  if (Window* w = shell_.find(label)) gtk_widget_hide(GTK_WIDGET(w->window));
}

void WebBridge::start_dragging(const std::string& label) { shell_.windows().start_dragging(label); }

void WebBridge::write_clipboard(const std::string& text) {
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // The length is in bytes, as GTK expects for UTF-8 text.
  gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
  // Asks the desktop's clipboard manager to take a copy, so the text can outlive this process.
  gtk_clipboard_store(cb);
}

Result<void> WebBridge::open_url(const std::string& url) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) return ok();
  // Copied out first, since clearing the error frees its message.
  std::string reason = err ? err->message : "bilinmeyen hata";
  g_clear_error(&err);
  return fail(reason);
}

Result<void> WebBridge::notify(const std::string& title, const std::string& body) {
  return platform::send_notification(title, body);
}

Result<void> WebBridge::autostart_enable() {
  // The entry is written for the executable path the shell reports at the time of this call.
  return autostart::enable(platform::dirs::autostart(), shell_.executable().string());
}

Result<void> WebBridge::autostart_disable() { return autostart::disable(platform::dirs::autostart()); }

bool WebBridge::autostart_enabled() { return autostart::is_enabled(platform::dirs::autostart()); }

void WebBridge::note_invoke() { round_trips_.note(); }

}  // namespace tivli::gtkshell

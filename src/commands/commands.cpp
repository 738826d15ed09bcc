/*
 * Maps command names to handlers and answers each page call. dispatch looks the name up in
 * kCommands, then either runs an Inline handler at once, with a CommandArgs built over the
 * payload, or hands a Task handler to the shell together with the reply. CommandArgs keeps the
 * first argument error, so a handler reads its values in order, stops at the first one it cannot
 * get and returns rejected(). Both kinds of handler run inside guarded, which turns an exception
 * into an error answer. The lookup, the name list and the task test all read the same table, so a
 * new row reaches them without further work.
 */
#include "commands/commands.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "app/app.h"
#include "badge/badge.h"
#include "log/log.h"
#include "policy/policy.h"
#include "quick/quick.h"
#include "screenshot/screenshot.h"
#include "settings/settings.h"
#include "shortcuts/shortcuts.h"
#include "util/json_describe.h"
#include "windows/windows.h"

namespace tivli {

using nlohmann::json;

// Reads page arguments in a handler's order; the first failure becomes the rejection.
class CommandArgs {
 public:
  // Keeps a view and a reference, not copies: the name and the payload must outlive this object,
  // which dispatch ensures by using it only within its own call.
  CommandArgs(std::string_view command, const Payload& payload) : command_(command), payload_(payload) {}

  // Call it after a getter gave no value, since that getter has then set error_. Without a
  // recorded error the answer is still a rejection, with an empty text.
  Answer rejected() const { return tivli::fail(ErrorKind::InvalidInput, error_.value_or("")); }

  std::optional<std::string> text(const char* key) {
    const json* v = required(key);
    if (!v) return std::nullopt;
    // The comma expression records the error and then yields nullopt, so an empty result from a
    // getter goes with a set error_. An explicit null is of the wrong type here, not a missing
    // key.
    if (!v->is_string()) return fail(key, util::invalid_type(*v, "a string")), std::nullopt;
    return v->get<std::string>();
  }

  std::optional<bool> boolean(const char* key) {
    const json* v = required(key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) return fail(key, util::invalid_type(*v, "a boolean")), std::nullopt;
    return v->get<bool>();
  }

  std::optional<uint64_t> unsigned_integer(const char* key) {
    const json* v = required(key);
    if (!v) return std::nullopt;
    // Tested before is_number_integer, which is also true for unsigned values: reading one above
    // INT64_MAX through int64_t would make it negative. A signed -1 gets the range message below,
    // while 1.5 gets the type message.
    if (v->is_number_unsigned()) return v->get<uint64_t>();
    if (v->is_number_integer()) {
      const int64_t i = v->get<int64_t>();
      if (i >= 0) return static_cast<uint64_t>(i);
      return fail(key, "invalid value: integer `" + std::to_string(i) + "`, expected u64"), std::nullopt;
    }
    return fail(key, util::invalid_type(*v, "u64")), std::nullopt;
  }

  // Optional signed integer: absent and null give no value. Returns false on a bad value.
  bool optional_integer(const char* key, std::optional<int64_t>* out) {
    // Even an optional argument needs a usable payload: a raw, too deep or non-object one fails
    // here, and so does any read after an earlier error.
    if (!check_payload(key)) return false;
    const auto it = payload_.args.find(key);
    // Success without a value leaves *out untouched, so the caller's initial value stands.
    if (it == payload_.args.end() || it->is_null()) return true;
    if (it->is_number_integer() && !it->is_number_unsigned()) {
      *out = it->get<int64_t>();
      return true;
    }
    if (it->is_number_unsigned()) {
      const uint64_t u = it->get<uint64_t>();
      // 9223372036854775807 still fits; 9223372036854775808 is refused, as the cast would turn it
      // into a negative number.
      if (u <= static_cast<uint64_t>(INT64_MAX)) {
        *out = static_cast<int64_t>(u);
        return true;
      }
      fail(key, "invalid value: integer `" + std::to_string(u) + "`, expected i64");
      return false;
    }
    fail(key, util::invalid_type(*it, "i64"));
    return false;
  }

  // Accepts every JSON type, null included; only a missing key or an unusable payload fails. The
  // value is copied, so it does not depend on the payload afterwards.
  std::optional<json> any(const char* key) {
    const json* v = required(key);
    if (!v) return std::nullopt;
    return *v;
  }

  std::optional<Settings> settings(const char* key) {
    const json* v = required(key);
    if (!v) return std::nullopt;
    auto s = settings_from_json(*v);
    if (!s) return fail(key, s.error()), std::nullopt;
    return std::move(*s);
  }

 private:
  bool check_payload(const char* key) {
    // After the first error each later read stops here, which keeps the error of the earliest
    // argument as the one reported.
    if (error_) return false;
    if (payload_too_deep()) {
      fail(key, "recursion limit exceeded");
      return false;
    }
    // Must come before any key lookup: args is an empty object by default, so a raw payload would
    // otherwise be reported as a missing key, or pass as an absent optional one.
    if (payload_.raw) {
      error_ = prefix(key) + "command " + std::string(command_) + " expected a value for key " + key +
               " but the IPC call used a bytes payload";
      return false;
    }
    if (!payload_.args.is_object()) {
      fail(key, util::invalid_type(payload_.args, "a map"));
      return false;
    }
    return true;
  }

  // The pointer refers into payload_.args and lives as long as the payload. A key whose value is
  // null counts as present, so the type check is left to the caller.
  const json* required(const char* key) {
    if (!check_payload(key)) return nullptr;
    const auto it = payload_.args.find(key);
    if (it == payload_.args.end()) {
      error_ = prefix(key) + "command " + std::string(command_) + " missing required key " + key;
      return nullptr;
    }
    return &*it;
  }

  // For key "count" of command "set_badge" this gives "invalid args `count` for command
  // `set_badge`: ", and the detail follows it.
  std::string prefix(const char* key) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: ";
  }

  // Hides tivli::fail inside the class, which is why rejected() names that one with its namespace.
  void fail(const char* key, const std::string& detail) {
    if (!error_) error_ = prefix(key) + detail;
  }

  // The depth check runs at most once per object, on the first argument read, and its result is
  // reused for the others. A raw payload skips it.
  bool payload_too_deep() {
    if (!depth_checked_) {
      too_deep_ = !payload_.raw && util::exceeds_depth(payload_.args, util::kMaxJsonDepth + 1);
      depth_checked_ = true;
    }
    return too_deep_;
  }

  std::string_view command_;
  const Payload& payload_;
  std::optional<std::string> error_;
  bool depth_checked_ = false;
  bool too_deep_ = false;
};

namespace {

// The saved record; when a shortcut did not take effect, one more key, "shortcut_errors",
// maps each such field to its message so the settings page can show it beside the field.
std::string saved_settings_answer(const Settings& saved, const shortcuts::Failures& failures) {
  // The text is extended by hand rather than parsed again: {"a":1} with message "m" for field "f"
  // becomes {"a":1,"shortcut_errors":{"f":"m"}}. This relies on settings_json ending exactly in
  // the closing brace and on the record having at least one key, or the comma would break the
  // JSON.
  std::string text = settings_json(saved);
  if (failures.empty()) return text;
  json errors = json::object();
  // If a field fails twice, the later message replaces the earlier one.
  for (const auto& f : failures) errors[f.field] = f.message;
  text.pop_back();  // the closing brace
  // The parser quotes a cut-off part of the setting, which may end inside a UTF-8 sequence.
  return text + ",\"shortcut_errors\":" + errors.dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}

// How this desktop gives global shortcuts, for the settings page: the backend ("portal", "x11",
// "none") and why none, and whether the desktop's own keybindings can run the actions instead.
std::string shortcut_support_json(App& app) {
  const auto s = app.shell().shortcut_support();
  using B = shell::ShortcutSupport::Backend;
  // Any backend other than Portal and X11 is reported as "none".
  const char* backend = s.backend == B::Portal ? "portal" : s.backend == B::X11 ? "x11" : "none";
  // What the latest registration gave, so a page shows a failure when it opens, not only after
  // a save, and names only the shortcuts that work.
  const auto status = shortcuts::status(app);
  json errors = json::object();
  for (const auto& f : status.failures) errors[f.field] = f.message;
  // Each inner list is a pair that starts with a string, which makes the JSON library build an
  // object; an entry of another shape would turn the whole value into an array. The replace
  // handler keeps dump from throwing on text that is not valid UTF-8.
  return json{{"backend", backend},
              {"reason", s.reason},
              {"detail", s.detail},
              {"gnome_available", s.desktop_keybindings},
              {"gnome_reason", s.keybindings_reason},
              {"gnome_installed", s.keybindings_installed},
              {"pending", status.pending},
              {"registered", status.registered},
              {"errors", errors}}
      .dump(-1, ' ', false, json::error_handler_t::replace);
}

// One row per command, in name order. A handler reads its arguments in order; the first that is
// missing or of the wrong type becomes the rejection.
constexpr Command kCommands[] = {
    {"app_version", Inline{[](App&, CommandArgs&) { return text_value(app_version()); }}},
    // A task: the user may take minutes over the picture, and nothing else may wait behind it.
    {"capture_screen", Task{[](App& app) {
       const auto r = capture_screen(app);
       return r ? text_value(*r) : Answer(r.failure());
     }}},
    {"check_update", Task{[](App& app) { return app.updates.check_update(app); }}},
    {"close_quick", Inline{[](App& app, CommandArgs&) { return close_quick(app), no_value(); }}},
    {"get_settings", Inline{[](App& app, CommandArgs&) { return json_value(settings_json(app.state().settings())); }}},
    {"gnome_shortcuts", Inline{[](App& app, CommandArgs& a) {
       const auto add = a.boolean("add");
       // Tests whether the argument was read, not whether it is true: false is a valid request and
       // goes on to the removal below.
       if (!add) return a.rejected();
       auto& sh = app.shell();
       return to_answer(*add ? sh.add_desktop_keybindings(app.state().settings()) : sh.remove_desktop_keybindings());
     }}},
    {"install_update", Task{[](App& app) { return app.updates.install_update(app); }}},
    {"log_event", Inline{[](App& app, CommandArgs& a) {
       const auto msg = a.text("msg");
       if (!msg) return a.rejected();
       log_event(app, *msg);
       return no_value();
     }}},
    {"navigate_main", Inline{[](App& app, CommandArgs& a) {
       const auto path = a.text("path");
       if (!path) return a.rejected();
       navigate_main(app, *path);
       return no_value();
     }}},
    {"open_quick", Inline{[](App& app, CommandArgs&) { return to_answer(open_quick(app)); }}},
    {"open_quick_session", Inline{[](App& app, CommandArgs& a) {
       const auto session = a.text("session");
       if (!session) return a.rejected();
       open_quick_session(app, *session);
       return no_value();
     }}},
    {"open_settings", Inline{[](App& app, CommandArgs&) { return to_answer(open_settings(app)); }}},
    {"quick_ask", Inline{[](App& app, CommandArgs& a) {
       const auto text = a.text("text");
       // "id" is read only once "text" has succeeded, so the rejection names the first bad
       // argument. An empty text passes, because only its presence is tested.
       const auto id = text ? a.unsigned_integer("id") : std::nullopt;
       if (!text || !id) return a.rejected();
       return to_answer(quick_ask(app, *text, *id));
     }}},
    {"quick_pending", Inline{[](App& app, CommandArgs&) {
       const auto q = quick_pending(app);
       return q ? text_value(*q) : no_value();
     }}},
    {"quick_reply", Inline{[](App& app, CommandArgs& a) {
       const auto payload_value = a.any("payload");
       if (!payload_value) return a.rejected();
       quick_reply(app, *payload_value);
       return no_value();
     }}},
    {"quick_submit", Inline{[](App& app, CommandArgs& a) {
       const auto text = a.text("text");
       const auto send = text ? a.boolean("send") : std::nullopt;
       if (!text || !send) return a.rejected();
       quick_submit(app, *text, *send);
       return no_value();
     }}},
    {"screenshot_to_chat", Inline{[](App& app, CommandArgs&) { return to_answer(screenshot_to_chat(app)); }}},
    {"server_url", Inline{[](App& app, CommandArgs&) { return text_value(app.state().server_url()); }}},
    {"set_badge", Inline{[](App& app, CommandArgs& a) {
       std::optional<int64_t> count;
       // An absent or null count passes and leaves the optional empty, which set_badge receives as
       // it is; a count of 3 arrives as 3.
       if (!a.optional_integer("count", &count)) return a.rejected();
       set_badge(app, count);
       return no_value();
     }}},
    {"set_settings", Inline{[](App& app, CommandArgs& a) {
       const auto s = a.settings("settings");
       if (!s) return a.rejected();
       const auto saved = set_settings(app, *s);
       if (!saved) return Answer(saved.failure());
       // Uses the address from the record that set_settings returned, not from the request, and is
       // reached only when the save succeeded.
       policy::set_server_address(saved->server_url);
       return json_value(saved_settings_answer(*saved, shortcuts::last_failures(app)));
     }}},
    {"shortcut_support", Inline{[](App& app, CommandArgs&) { return json_value(shortcut_support_json(app)); }}},
    {"show_main", Inline{[](App& app, CommandArgs&) { return show_main(app), no_value(); }}},
    {"tray_host",
     Inline{[](App& app, CommandArgs&) { return json_value(app.shell().tray_host_present() ? "true" : "false"); }}},
};

}  // namespace

// "open_quick_session" becomes "allow-open-quick-session"; the offset 6 skips the length of
// "allow-". The name is not looked up, so an unknown command gets a permission name too.
std::string permission_for(std::string_view command) {
  std::string p = "allow-" + std::string(command);
  std::replace(p.begin() + 6, p.end(), '_', '-');
  return p;
}

// The span refers to a constant table with static storage, so it and the pointers from
// find_command stay valid for the whole run.
std::span<const Command> command_table() { return kCommands; }

// Compares exactly, including case, and gives null for an unknown name. The scan does not depend
// on the table's order.
const Command* find_command(std::string_view name) {
  for (const auto& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const auto& c : kCommands) names.push_back(c.name);
  return names;
}

// An unknown name gives false just like an inline command; use find_command to tell the two apart.
bool is_task_command(std::string_view name) {
  const Command* c = find_command(name);
  return c && std::holds_alternative<Task>(c->runs);
}

std::string refused_command_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::string unknown_command_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

namespace {

// Nothing a page sends may stop the process: a handler that throws answers instead.
template <class Run>
Answer guarded(Run&& run) {
  // The exception's own text becomes part of the answer; a thrown value that is not a
  // std::exception leaves only the fixed text.
  try {
    return run();
  } catch (const std::exception& e) {
    return fail(std::string("komut hatası: ") + e.what());
  } catch (...) {
    return fail("komut hatası");
  }
}

}  // namespace

bool dispatch(App& app, std::string_view name, const Payload& payload, Reply reply) {
  const Command* c = find_command(name);
  if (!c) {
    reply(fail(ErrorKind::InvalidInput, unknown_command_text(name)));
    return false;
  }
  // The job copies the handler's function pointer but holds app by reference, so the App must
  // still exist when it runs. The payload is not captured, as it may be gone by then and task
  // handlers take no arguments.
  if (const auto* task = std::get_if<Task>(&c->runs)) {
    // The task pool takes copyable jobs; the reply is moved out when the job runs.
    app.shell().spawn_task([&app, run = task->run, reply = std::make_shared<Reply>(std::move(reply))] {
      (*reply)(guarded([&] { return run(app); }));
    });
    // True means the name was found, not that the command succeeded: the outcome reaches the page
    // only through reply.
    return true;
  }
  // Lives on this stack frame, which is enough because an inline handler finishes before dispatch
  // returns; a handler must not keep the reference.
  CommandArgs a(name, payload);
  reply(guarded([&] { return std::get<Inline>(c->runs).run(app, a); }));
  return true;
}

}  // namespace tivli

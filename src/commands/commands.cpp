#include "commands/commands.h"

#include <algorithm>
#include <optional>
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
namespace {

using nlohmann::json;

// Reads page arguments in table order; the first failure becomes the rejection.
class Args {
 public:
  Args(std::string_view command, const Payload& payload) : command_(command), payload_(payload) {}

  const std::optional<std::string>& error() const { return error_; }

  std::optional<std::string> text(const char* key) {
    const json* v = required(key);
    if (!v) return std::nullopt;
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
    if (!check_payload(key)) return false;
    const auto it = payload_.args.find(key);
    if (it == payload_.args.end() || it->is_null()) return true;
    if (it->is_number_integer() && !it->is_number_unsigned()) {
      *out = it->get<int64_t>();
      return true;
    }
    if (it->is_number_unsigned()) {
      const uint64_t u = it->get<uint64_t>();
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
    if (error_) return false;
    if (payload_too_deep()) {
      fail(key, "recursion limit exceeded");
      return false;
    }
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

  const json* required(const char* key) {
    if (!check_payload(key)) return nullptr;
    const auto it = payload_.args.find(key);
    if (it == payload_.args.end()) {
      error_ = prefix(key) + "command " + std::string(command_) + " missing required key " + key;
      return nullptr;
    }
    return &*it;
  }

  std::string prefix(const char* key) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: ";
  }

  void fail(const char* key, const std::string& detail) {
    if (!error_) error_ = prefix(key) + detail;
  }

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

Outcome from_status(const Result<void>& r) { return r ? Outcome::null() : Outcome::error(r.error()); }

// The saved record; when a shortcut did not take effect, one more key, "shortcut_errors",
// maps each such field to its message so the settings page can show it beside the field.
std::string saved_settings_answer(const Settings& saved, const shortcuts::Failures& failures) {
  std::string text = settings_json(saved);
  if (failures.empty()) return text;
  json errors = json::object();
  for (const auto& f : failures) errors[f.field] = f.message;
  text.pop_back();  // the closing brace
  // The parser quotes a cut-off part of the setting, which may end inside a UTF-8 sequence.
  return text + ",\"shortcut_errors\":" + errors.dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}

Outcome run_inline(App& app, std::string_view name, const Payload& payload) {
  Args a(name, payload);
  auto rejected = [&]() { return Outcome::error(*a.error()); };

  if (name == "app_version") return Outcome::text(app_version());
  if (name == "capture_screen") {
    const auto r = capture_screen(app);
    return r.ok ? Outcome::text(r.value) : Outcome::error(r.value);
  }
  if (name == "close_quick") return close_quick(app), Outcome::null();
  if (name == "get_settings") return Outcome::value(settings_json(app.state().settings()));
  if (name == "log_event") {
    const auto msg = a.text("msg");
    if (!msg) return rejected();
    log_event(app, *msg);
    return Outcome::null();
  }
  if (name == "navigate_main") {
    const auto path = a.text("path");
    if (!path) return rejected();
    navigate_main(app, *path);
    return Outcome::null();
  }
  if (name == "open_quick") return from_status(open_quick(app));
  if (name == "open_quick_session") {
    const auto session = a.text("session");
    if (!session) return rejected();
    open_quick_session(app, *session);
    return Outcome::null();
  }
  if (name == "open_settings") return from_status(open_settings(app));
  if (name == "quick_ask") {
    const auto text = a.text("text");
    const auto id = text ? a.unsigned_integer("id") : std::nullopt;
    if (!text || !id) return rejected();
    return from_status(quick_ask(app, *text, *id));
  }
  if (name == "quick_pending") {
    const auto q = quick_pending(app);
    return q ? Outcome::text(*q) : Outcome::null();
  }
  if (name == "quick_reply") {
    const auto payload_value = a.any("payload");
    if (!payload_value) return rejected();
    quick_reply(app, *payload_value);
    return Outcome::null();
  }
  if (name == "quick_submit") {
    const auto text = a.text("text");
    const auto send = text ? a.boolean("send") : std::nullopt;
    if (!text || !send) return rejected();
    quick_submit(app, *text, *send);
    return Outcome::null();
  }
  if (name == "screenshot_to_chat") return from_status(screenshot_to_chat(app));
  if (name == "server_url") return Outcome::text(app.state().server_url());
  if (name == "set_badge") {
    std::optional<int64_t> count;
    if (!a.optional_integer("count", &count)) return rejected();
    set_badge(app, count);
    return Outcome::null();
  }
  if (name == "set_settings") {
    const auto s = a.settings("settings");
    if (!s) return rejected();
    const auto saved = set_settings(app, *s);
    if (!saved) return Outcome::error(saved.error());
    policy::set_server_address(saved->server_url);
    return Outcome::value(saved_settings_answer(*saved, shortcuts::last_failures(app)));
  }
  if (name == "show_main") return show_main(app), Outcome::null();
  return Outcome::error(unknown_command_text(name));
}

}  // namespace

std::string permission_for(std::string_view command) {
  std::string p = "allow-" + std::string(command);
  std::replace(p.begin() + 6, p.end(), '_', '-');
  return p;
}

bool is_task_command(std::string_view name) { return name == "check_update" || name == "install_update"; }

std::string refused_command_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::string unknown_command_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool dispatch(App& app, std::string_view name, const Payload& /*payload*/ payload, Reply reply) {
  if (std::find(kCommandNames.begin(), kCommandNames.end(), name) == kCommandNames.end()) return false;
  if (is_task_command(name)) {
    const bool install = name == "install_update";
    app.shell().spawn_task([&app, install, reply = std::move(reply)] {
      reply(install ? app.updates.install_update(app) : app.updates.check_update(app));
    });
    return true;
  }
  reply(run_inline(app, name, payload));
  return true;
}

}  // namespace tivli

#include "bridge/message.h"

#include <cmath>
#include <utility>
#include <vector>

#include "util/text.h"

namespace tivli::bridge {

using nlohmann::json;

namespace {

struct OpRow {
  Op op;
  std::string_view name;
  std::vector<std::string_view> fields;
};

const std::vector<OpRow>& op_rows() {
  static const std::vector<OpRow> rows{
      {Op::Invoke, "invoke", {"cmd", "args"}},
      {Op::EventListen, "event.listen", {"event"}},
      {Op::WindowSetSize, "window.setSize", {"width", "height"}},
      {Op::WindowHide, "window.hide", {}},
      {Op::WindowStartDragging, "window.startDragging", {}},
      {Op::NotificationIsPermissionGranted, "notification.isPermissionGranted", {}},
      {Op::NotificationRequestPermission, "notification.requestPermission", {}},
      {Op::NotificationNotify, "notification.notify", {"title", "body"}},
      {Op::ClipboardWriteText, "clipboard.writeText", {"text"}},
      {Op::AutostartEnable, "autostart.enable", {}},
      {Op::AutostartDisable, "autostart.disable", {}},
      {Op::AutostartIsEnabled, "autostart.isEnabled", {}},
      {Op::OpenerOpenUrl, "opener.openUrl", {"url"}},
      {Op::Link, "link", {"url"}},
  };
  return rows;
}

constexpr const char* kInvalid = "geçersiz köprü iletisi";
// Window sizes a page may ask for, in pixels.
constexpr double kMaxSide = 16384;

std::string field_error(std::string_view field, std::string_view expected) {
  return std::string(kInvalid) + ": '" + std::string(field) + "' " + std::string(expected) + " değil";
}

// A positive integer the page's numbers hold exactly. Only integer tokens count: the page's own
// JSON never writes a safe integer as a fraction or with an exponent.
std::optional<uint64_t> safe_id(const json& v) {
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get_ref<const json::number_unsigned_t&>();
    if (n >= 1 && n <= kMaxId) return n;
  } else if (v.is_number_integer()) {
    const int64_t n = v.get_ref<const json::number_integer_t&>();
    if (n >= 1 && static_cast<uint64_t>(n) <= kMaxId) return static_cast<uint64_t>(n);
  }
  return std::nullopt;
}

const json* member(const json& msg, const char* key) {
  auto it = msg.find(key);
  return it == msg.end() ? nullptr : &*it;
}

// A string field: `required` ones must be present; optional ones read as "" when absent.
std::optional<std::string> string_field(const json& msg, const char* key, bool required, std::string* error) {
  const json* v = member(msg, key);
  if (!v) {
    if (required) *error = field_error(key, "bir metin");
    return required ? std::nullopt : std::optional<std::string>("");
  }
  if (!v->is_string()) {
    *error = field_error(key, "bir metin");
    return std::nullopt;
  }
  return v->get_ref<const std::string&>();
}

std::optional<double> number_field(const json& msg, const char* key, std::string* error) {
  const json* v = member(msg, key);
  if (!v || !v->is_number()) {
    *error = field_error(key, "bir sayı");
    return std::nullopt;
  }
  double d = 0;
  if (v->is_number_float()) d = v->get_ref<const json::number_float_t&>();
  else if (v->is_number_unsigned()) d = static_cast<double>(v->get_ref<const json::number_unsigned_t&>());
  else d = static_cast<double>(v->get_ref<const json::number_integer_t&>());
  if (!std::isfinite(d)) {
    *error = field_error(key, "bir sayı");
    return std::nullopt;
  }
  return d;
}

}  // namespace

std::vector<Op> all_ops() {
  std::vector<Op> ops;
  for (const auto& row : op_rows()) ops.push_back(row.op);
  return ops;
}

std::string_view op_name(Op op) {
  for (const auto& row : op_rows())
    if (row.op == op) return row.name;
  return "";
}

std::optional<Op> op_from_name(std::string_view name) {
  for (const auto& row : op_rows())
    if (row.name == name) return row.op;
  return std::nullopt;
}

const std::vector<std::string_view>& op_fields(Op op) {
  for (const auto& row : op_rows())
    if (row.op == op) return row.fields;
  static const std::vector<std::string_view> none;
  return none;
}

ReadResult read_message(std::string_view text) {
  if (!util::is_valid_utf8(text)) return ReadError{std::nullopt, std::string(kInvalid) + ": UTF-8 değil"};
  json msg = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!msg.is_object()) return ReadError{std::nullopt, kInvalid};

  Request req;
  if (const json* id = member(msg, "id"); id && !id->is_null()) {
    req.id = safe_id(*id);
    if (!req.id) return ReadError{std::nullopt, field_error("id", "pozitif bir tam sayı")};
  }
  const json* op_value = member(msg, "op");
  if (!op_value || !op_value->is_string()) return ReadError{req.id, field_error("op", "bir metin")};
  const auto op = op_from_name(op_value->get_ref<const std::string&>());
  if (!op) return ReadError{req.id, "bilinmeyen köprü işlemi: " + util::utf8_prefix(op_value->get_ref<const std::string&>(), 64)};
  req.op = *op;

  std::string error;
  switch (*op) {
    case Op::Invoke: {
      auto cmd = string_field(msg, "cmd", true, &error);
      if (!cmd) break;
      Invoke call{std::move(*cmd), json::object()};
      if (auto it = msg.find("args"); it != msg.end()) call.args = std::move(*it);
      req.fields = std::move(call);
      return req;
    }
    case Op::EventListen: {
      auto event = string_field(msg, "event", true, &error);
      if (!event) break;
      req.fields = EventListen{std::move(*event)};
      return req;
    }
    case Op::WindowSetSize: {
      auto width = number_field(msg, "width", &error);
      auto height = width ? number_field(msg, "height", &error) : std::nullopt;
      if (!width || !height) break;
      if (!(*width >= 1 && *height >= 1 && *width <= kMaxSide && *height <= kMaxSide)) {
        error = "geçersiz pencere boyutu";
        break;
      }
      req.fields = SetSize{*width, *height};
      return req;
    }
    case Op::NotificationNotify: {
      auto title = string_field(msg, "title", false, &error);
      auto body = title ? string_field(msg, "body", false, &error) : std::nullopt;
      if (!title || !body) break;
      req.fields = Notify{std::move(*title), std::move(*body)};
      return req;
    }
    case Op::ClipboardWriteText: {
      auto t = string_field(msg, "text", false, &error);
      if (!t) break;
      req.fields = WriteText{std::move(*t)};
      return req;
    }
    case Op::OpenerOpenUrl:
    case Op::Link: {
      auto url = string_field(msg, "url", true, &error);
      if (!url) break;
      req.fields = OpenUrl{std::move(*url)};
      return req;
    }
    case Op::WindowHide:
    case Op::WindowStartDragging:
    case Op::NotificationIsPermissionGranted:
    case Op::NotificationRequestPermission:
    case Op::AutostartEnable:
    case Op::AutostartDisable:
    case Op::AutostartIsEnabled:
      req.fields = NoFields{};
      return req;
  }
  return ReadError{req.id, error.empty() ? std::string(kInvalid) : error};
}

std::string ok_reply(uint64_t id, std::string_view value_json) {
  return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"value\":" + std::string(value_json) + "}";
}

std::string error_reply(uint64_t id, std::string_view error) {
  return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":" + util::json_string_literal(error) + "}";
}

}  // namespace tivli::bridge

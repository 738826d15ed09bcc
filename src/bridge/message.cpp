#include "bridge/message.h"

#include <cmath>
#include <utility>
#include <vector>

#include "bridge/fields.h"
#include "bridge/operations.h"
#include "util/text.h"

namespace tivli::bridge {

using nlohmann::json;

namespace {

constexpr const char* kInvalid = "geçersiz köprü iletisi";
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

}  // namespace

std::optional<std::string> fields::text(const json& msg, const char* key, bool required, std::string& error) {
  const json* v = member(msg, key);
  if (!v) {
    if (required) error = field_error(key, "bir metin");
    return required ? std::nullopt : std::optional<std::string>("");
  }
  if (!v->is_string()) {
    error = field_error(key, "bir metin");
    return std::nullopt;
  }
  return v->get_ref<const std::string&>();
}

std::optional<double> fields::number(const json& msg, const char* key, std::string& error) {
  const json* v = member(msg, key);
  if (!v || !v->is_number()) {
    error = field_error(key, "bir sayı");
    return std::nullopt;
  }
  double d = 0;
  if (v->is_number_float())
    d = v->get_ref<const json::number_float_t&>();
  else if (v->is_number_unsigned())
    d = static_cast<double>(v->get_ref<const json::number_unsigned_t&>());
  else
    d = static_cast<double>(v->get_ref<const json::number_integer_t&>());
  if (!std::isfinite(d)) {
    error = field_error(key, "bir sayı");
    return std::nullopt;
  }
  return d;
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
  if (!op)
    return ReadError{req.id,
                     "bilinmeyen köprü işlemi: " + util::utf8_prefix(op_value->get_ref<const std::string&>(), 64)};
  req.op = *op;

  std::string error;
  if (operation(*op).read(msg, req, error)) return req;
  return ReadError{req.id, error.empty() ? std::string(kInvalid) : error};
}

std::string ok_reply(uint64_t id, std::string_view value_json) {
  return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"value\":" + std::string(value_json) + "}";
}

std::string error_reply(uint64_t id, std::string_view error) {
  return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":" + util::json_string_literal(error) + "}";
}

}  // namespace tivli::bridge

/*
 * Parses a bridge message into a typed request and builds the JSON envelopes that answer it.
 * `read_head` and `read_message` both begin with `read_start`, which settles the id and the
 * operation; the first then extracts just the access target, the second runs the operation's own
 * field reader. Failures carry the id once it has proved valid, which lets the caller choose
 * between answering the page's promise and merely ending the message.
 */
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
Error invalid_field(std::string_view field, std::string_view expected) {
  return fail(ErrorKind::InvalidInput, field_error(field, expected));
}

// A positive integer the page's numbers hold exactly. Only integer tokens count: the page's own
// JSON never writes a safe integer as a fraction or with an exponent.
std::optional<uint64_t> safe_id(const json& v) {
  // The parser stores non-negative integers as unsigned and negative ones as signed. So 5 is
  // accepted, while 0, -1 and 5.0 (a float token) give nothing.
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get_ref<const json::number_unsigned_t&>();
    if (n >= 1 && n <= kMaxId) return n;
  } else if (v.is_number_integer()) {
    const int64_t n = v.get_ref<const json::number_integer_t&>();
    if (n >= 1 && static_cast<uint64_t>(n) <= kMaxId) return static_cast<uint64_t>(n);
  }
  return std::nullopt;
}

// The pointer refers into `msg`, so it must not outlive or be kept across changes to that object.
const json* member(const json& msg, const char* key) {
  auto it = msg.find(key);
  return it == msg.end() ? nullptr : &*it;
}

}  // namespace

// Optional covers absence alone: a field that is present but null or of another type still fails.
Result<std::string> fields::text(const json& msg, const char* key, bool required) {
  const json* v = member(msg, key);
  if (!v) {
    if (required) return invalid_field(key, "bir metin");
    return std::string();
  }
  if (!v->is_string()) return invalid_field(key, "bir metin");
  return v->get_ref<const std::string&>();
}

Result<double> fields::number(const json& msg, const char* key) {
  const json* v = member(msg, key);
  if (!v || !v->is_number()) return invalid_field(key, "bir sayı");
  double d = 0;
  if (v->is_number_float())
    d = v->get_ref<const json::number_float_t&>();
  else if (v->is_number_unsigned())
    d = static_cast<double>(v->get_ref<const json::number_unsigned_t&>());
  else
    d = static_cast<double>(v->get_ref<const json::number_integer_t&>());
  // Callers can rely on a finite value; integers beyond 2^53 may have been rounded by the
  // conversion above.
  if (!std::isfinite(d)) return invalid_field(key, "bir sayı");
  return d;
}

namespace {

// The parsed object, its id and its operation; shared by the head and the whole message.
struct Start {
  json msg;
  std::optional<uint64_t> id;
  Op op = Op::Invoke;
};

Result<Start, ReadError> read_start(std::string_view text) {
  if (!util::is_valid_utf8(text)) return ReadError{std::nullopt, std::string(kInvalid) + ": UTF-8 değil"};
  Start s;
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // fails the same test as an array or a bare number.
  s.msg = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!s.msg.is_object()) return ReadError{std::nullopt, kInvalid};
  // A null id counts as no id. An unusable one, such as 0, fails without an id, since no promise
  // could be matched to it.
  if (const json* id = member(s.msg, "id"); id && !id->is_null()) {
    s.id = safe_id(*id);
    if (!s.id) return ReadError{std::nullopt, field_error("id", "pozitif bir tam sayı")};
  }
  const json* op_value = member(s.msg, "op");
  if (!op_value || !op_value->is_string()) return ReadError{s.id, field_error("op", "bir metin")};
  const auto op = op_from_name(op_value->get_ref<const std::string&>());
  if (!op)
    return ReadError{s.id,
                     "bilinmeyen köprü işlemi: " + util::utf8_prefix(op_value->get_ref<const std::string&>(), 64)};
  s.op = *op;
  return s;
}

// The field naming what access is decided on; none for operations guarded by their permission.
const char* target_field(Op op) {
  // These names must stay in step with `request_target`: `Bridge::receive` compares the head's
  // target with the one from the full message and rejects a mismatch.
  switch (operation(op).guard) {
    case Guard::Command: return "cmd";
    case Guard::Opener: return "url";
    case Guard::Permission: break;
  }
  return nullptr;
}

}  // namespace

HeadResult read_head(std::string_view text) {
  auto start = read_start(text);
  if (!start) return std::move(start).failure();
  Start& s = *start;
  Head head{s.op, s.id, {}};
  if (const char* field = target_field(s.op)) {
    auto target = fields::text(s.msg, field, true);
    if (!target) return ReadError{s.id, target.error()};
    head.target = std::move(*target);
  }
  return head;
}

// The view points into `request`, which must outlive it. Other operations give an empty view,
// equal to the empty target `read_head` leaves for them.
std::string_view request_target(const Request& request) {
  if (auto* call = std::get_if<Invoke>(&request.fields)) return call->cmd;
  if (auto* open = std::get_if<OpenUrl>(&request.fields)) return open->url;
  return {};
}

ReadResult read_message(std::string_view text) {
  auto start = read_start(text);
  if (!start) return std::move(start).failure();
  Request req;
  req.id = start->id;
  req.op = start->op;
  auto fields = operation(req.op).read(start->msg);
  // A reader that fails without text still produces a meaningful message.
  if (!fields) return ReadError{req.id, fields.error().empty() ? std::string(kInvalid) : fields.error()};
  req.fields = std::move(fields).value();
  return req;
}

std::string ok_reply(uint64_t id, std::string_view value_json) {
  // `value_json` is inserted as it is, so it must already be serialised JSON: id 7 with `true`
  // gives {"id":7,"ok":true,"value":true}.
  return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"value\":" + std::string(value_json) + "}";
}

std::string error_reply(uint64_t id, std::string_view error) {
  // Unlike the value above, the error is plain text and is turned into a JSON string literal here.
  return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":" + util::json_string_literal(error) + "}";
}

}  // namespace tivli::bridge

// The bridge message reader on any text a page can post: it never throws, a request it accepts
// has every field of its operation and the head read from the same text agrees with it, and an
// error reply is well-formed JSON naming the id.
#include <nlohmann/json.hpp>

#include "bridge/message.h"
#include "bridge/operations.h"
#include "fuzz_check.h"
#include "util/text.h"

using namespace tivli;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto result = bridge::read_message(text);
  const auto head = bridge::read_head(text);
  if (!result) {
    const bridge::ReadError* err = &result.failure();
    FUZZ_CHECK(!err->text.empty(), "empty error text");
    FUZZ_CHECK(util::is_valid_utf8(err->text), "error text is not UTF-8");
    if (err->id) {
      FUZZ_CHECK(*err->id >= 1 && *err->id <= bridge::kMaxId, "unusable id %llu", (unsigned long long)*err->id);
      const auto reply = nlohmann::json::parse(bridge::error_reply(*err->id, err->text), nullptr, false);
      FUZZ_CHECK(reply.is_object() && reply["id"] == *err->id && reply["ok"] == false && reply["error"].is_string(),
                 "bad error envelope");
    }
    return 0;
  }
  const auto& req = *result;
  if (req.id) FUZZ_CHECK(*req.id >= 1 && *req.id <= bridge::kMaxId, "unusable id");
  FUZZ_CHECK(head.ok(), "a message whose head is refused");
  const auto* h = &*head;
  FUZZ_CHECK(h->op == req.op && h->id == req.id && h->target == bridge::request_target(req),
             "head and message disagree");
  FUZZ_CHECK(bridge::op_from_name(bridge::op_name(req.op)) == req.op, "op name does not round-trip");
  switch (req.op) {
    case bridge::Op::Invoke:
      FUZZ_CHECK(std::holds_alternative<bridge::Invoke>(req.fields), "invoke without its fields");
      break;
    case bridge::Op::WindowSetSize: {
      const auto* s = std::get_if<bridge::SetSize>(&req.fields);
      FUZZ_CHECK(s && s->width >= 1 && s->height >= 1 && s->width <= 16384 && s->height <= 16384, "size out of range");
      break;
    }
    case bridge::Op::OpenerOpenUrl:
    case bridge::Op::Link:
      FUZZ_CHECK(std::holds_alternative<bridge::OpenUrl>(req.fields), "opener without a url");
      break;
    default: break;
  }
  return 0;
}

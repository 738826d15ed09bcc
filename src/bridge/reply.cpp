#include "bridge/reply.h"

#include <utility>

#include "bridge/message.h"

namespace tivli::bridge {

Reply::Reply(Reply&& other) noexcept : id_(other.id_), send_(std::exchange(other.send_, nullptr)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (send_) fail(kNoAnswer);
    id_ = other.id_;
    send_ = std::exchange(other.send_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (send_) fail(kNoAnswer);
}

void Reply::ok(std::string_view value_json) { send(ok_reply(id_, value_json)); }

void Reply::fail(std::string_view error) { send(error_reply(id_, error)); }

void Reply::send(std::string envelope) {
  Send send = std::exchange(send_, nullptr);
  if (send) send(std::move(envelope));
}

}  // namespace tivli::bridge

/*
 * Turns a handler's answer, value or error, into an envelope tagged with the message id and sends
 * it.
 */
#include "bridge/reply.h"

#include <utility>

#include "bridge/message.h"

namespace tivli::bridge {

Reply envelope_reply(uint64_t id, Send send) {
  return Reply([id, send = std::move(send)](Answer answer) {
    send(answer ? ok_reply(id, answer->text) : error_reply(id, answer.error()));
  });
}

}  // namespace tivli::bridge

// The answer to one page-bridge message: the one Reply, whose answer becomes the envelope that
// settles the page's promise. A reply dropped unanswered rejects it, so no call is left hanging.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "util/answer.h"

namespace tivli::bridge {

using tivli::kNoAnswer;
using tivli::Reply;

// Receives the finished envelope (JSON text for the relay).
using Send = std::function<void(std::string envelope)>;

// A reply to the message `id` that hands its envelope to `send`.
Reply envelope_reply(uint64_t id, Send send);

}  // namespace tivli::bridge

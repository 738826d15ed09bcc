// The page bridge's native end, free of any toolkit. Inward: reads a window's message, decides on
// it with the access policy, routes it to its operation on the operation's thread and answers
// the page's promise exactly once. Outward: builds and checks what goes to a window's pages
// (scripts, user data, events); the toolkit only evaluates it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/access.h"
#include "bridge/operations.h"
#include "ports/bridge.h"
#include "ports/shell.h"
#include "util/result.h"

namespace tivli::bridge {

// The toolkit's end of one message, answered on the main thread. Its destructor releases the
// toolkit's reply object.
class Responder {
 public:
  virtual ~Responder() = default;
  // The page's promise settles with this envelope (ok_reply / error_reply).
  virtual void answer(const std::string& envelope) = 0;
  // The message fails without an envelope: it carried no usable id, or its page went away.
  virtual void refuse(const std::string& why) = 0;
};

class Bridge {
 public:
  Bridge(Port& port, CommandRunner commands);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The whole message, asked for only once the head's call is allowed: nothing when it is longer
  // than `max_length` page string units (UTF-16), in which case it is never copied. Called at
  // most once, before `receive` returns.
  using Body = std::function<std::optional<std::string>(size_t max_length)>;

  // Main thread: one message from the relay of window `label`, whose top document is at the
  // committed `address`. Access is decided from `head` (read_head) before the body is read.
  void receive(const std::string& label, const std::string& address, std::string_view head, const Body& body,
               std::unique_ptr<Responder> responder);
  // The same for a message whose text serves as its own head.
  void receive(const std::string& label, const std::string& address, std::string_view text,
               std::unique_ptr<Responder> responder);

  // Main thread: every call of the window still waiting fails with `why` (its page changed, its
  // web process ended, the window closed, the app quits). Later answers to them are dropped.
  void reject_pending(const std::string& label, const std::string& why);
  size_t pending(const std::string& label) const;

  // --- outward ---
  // Any thread. The scripts for the top frame of every page window `label` loads, at document
  // start: `__SHELL__` in the page's world and the relay in its own (kRelayWorld).
  std::string page_script(const std::string& label) const;
  std::string relay_script() const;
  // Any thread. Hands user data to the window's page, only if its committed document may receive
  // it and the document that runs when it arrives still has that origin. `done` learns the
  // outcome on the command queue.
  void deliver(const std::string& label, shell::Delivery delivery, std::function<void(shell::Delivered)> done);
  // Any thread. Dispatches an event with a JSON payload (serialised text) to the window's pages.
  Result<void> emit(const std::string& label, const std::string& event, const std::string& payload_json);

 private:
  struct Pending;

  Port& port_;
  CommandRunner commands_;
  // Keeps the DOM event names of this process apart from anything a page uses.
  const std::string token_;
  DecisionCache decisions_;
  std::shared_ptr<Pending> pending_;
  // Process-wide, so an answer meant for a closed window never lands in a new one of its label.
  uint64_t next_token_ = 1;
};

}  // namespace tivli::bridge

#include "bridge/bridge.h"

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "bridge/scripts.h"
#include "url/url.h"

namespace tivli::bridge {

// Calls waiting for their answer, by window and token. Shared with the replies in flight, which
// may outlive the bridge.
struct Bridge::Pending {
  std::map<std::string, std::map<uint64_t, std::unique_ptr<Responder>>, std::less<>> windows;

  void settle(const std::string& label, uint64_t token, const std::string& envelope) {
    auto w = windows.find(label);
    if (w == windows.end()) return;
    auto it = w->second.find(token);
    if (it == w->second.end()) return;  // already rejected: the page went away
    std::unique_ptr<Responder> r = std::move(it->second);
    w->second.erase(it);
    r->answer(envelope);
  }
};

namespace {

// Most commands answer within microseconds: the main thread waits a moment for the answer,
// sparing a wake-up of the loop. A slower one answers through the loop as usual. The windows
// never wait longer than the moment, nor once the loop has work due: that may be the command's
// own request for the main thread (a window's state), which the wait would only hold up.
// Either way the answer goes out after what the command posted to the main thread before
// answering (a script for another window, an event): the page that asked reacts to the answer
// (a repaint, in the page process other windows may share) only once that work is on its way.
constexpr auto kHandoff = std::chrono::microseconds(150);

std::string random_token() {
  std::random_device rd;
  std::string out;
  const char* hex = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) out += hex[rd() % 16];
  return out;
}

struct Handoff {
  std::mutex mutex;
  bool waiting = true;
  std::optional<std::string> envelope;
};

}  // namespace

Bridge::Bridge(Port& port, CommandRunner commands)
    : port_(port), commands_(std::move(commands)), token_(random_token()), pending_(std::make_shared<Pending>()) {}

Bridge::~Bridge() {
  for (auto& [label, calls] : pending_->windows)
    for (auto& [token, r] : calls) r->refuse("uygulama kapanıyor");
  pending_->windows.clear();
}

size_t Bridge::pending(const std::string& label) const {
  auto w = pending_->windows.find(label);
  return w == pending_->windows.end() ? 0 : w->second.size();
}

void Bridge::reject_pending(const std::string& label, const std::string& why) {
  auto w = pending_->windows.find(label);
  if (w == pending_->windows.end()) return;
  auto calls = std::move(w->second);
  pending_->windows.erase(w);
  for (auto& [token, r] : calls) r->refuse(why);
}

void Bridge::receive(const std::string& label, const std::string& address, std::string_view text,
                     std::unique_ptr<Responder> responder) {
  receive(
      label, address, text,
      [text](size_t max_length) -> std::optional<std::string> {
        if (text.size() > max_length) return std::nullopt;
        return std::string(text);
      },
      std::move(responder));
}

void Bridge::receive(const std::string& label, const std::string& address, std::string_view head_text, const Body& body,
                     std::unique_ptr<Responder> responder) {
  // Only a usable id lets the page's promise hear of an error; anything else just ends the message.
  auto reject = [&responder](const ReadError& bad) {
    if (bad.id)
      responder->answer(error_reply(*bad.id, bad.text));
    else
      responder->refuse(bad.text);
  };
  if (head_text.size() > kMaxHeadLength) return responder->refuse(kMessageTooLong);
  HeadResult head_read = read_head(head_text);
  if (!head_read) return reject(head_read.failure());
  const Head head = std::move(head_read).value();
  const Operation& op = operation(head.op);

  // Decided before the rest is read: a page that may not make the call costs no more than its head.
  // Messages without an id (the relay's own) are answered too, so their reply object is released.
  if (auto allowed = decisions_.decide(label, address, op, head.target); !allowed)
    return responder->answer(error_reply(head.id.value_or(0), allowed.error()));

  const std::optional<std::string> text = body(kMaxMessageLength);
  if (!text) return reject({head.id, kMessageTooLong});
  ReadResult read = read_message(*text);
  if (!read) return reject(read.failure());
  Request request = std::move(read).value();
  // The relay builds both from the same fields; a body that says otherwise was not built by it.
  if (request.op != head.op || request.id != head.id || request_target(request) != head.target)
    return reject({head.id, "geçersiz köprü iletisi: başlık ile ileti uyuşmuyor"});

  const uint64_t token = next_token_++;
  pending_->windows[label].emplace(token, std::move(responder));

  const auto handoff = op.thread == Thread::Commands ? std::make_shared<Handoff>() : nullptr;
  Reply reply = envelope_reply(request.id.value_or(0), [&port = port_, weak = std::weak_ptr<Pending>(pending_), label,
                                                        token, handoff](std::string envelope) {
    if (handoff) {
      std::lock_guard lock(handoff->mutex);
      if (handoff->waiting && !handoff->envelope) {
        handoff->envelope = std::move(envelope);
        return;
      }
    }
    port.post_main([weak, label, token, envelope = std::move(envelope)] {
      if (auto pending = weak.lock()) pending->settle(label, token, envelope);
    });
  });

  if (op.thread == Thread::Main) {
    Call call{label, std::move(request), std::move(reply), port_, commands_};
    op.run(call);
    return;
  }
  port_.post_commands([&port = port_, &commands = commands_, &op, label, request = std::move(request),
                       reply = std::make_shared<Reply>(std::move(reply))]() mutable {
    Call call{label, std::move(request), std::move(*reply), port, commands};
    op.run(call);
  });
  const auto until = std::chrono::steady_clock::now() + kHandoff;
  for (bool give_up = false;;) {
    std::optional<std::string> envelope;
    {
      std::lock_guard lock(handoff->mutex);
      if (handoff->envelope || give_up) handoff->waiting = false;
      envelope.swap(handoff->envelope);
    }
    if (envelope) {
      port_.queue_main([weak = std::weak_ptr<Pending>(pending_), label, token, envelope = std::move(*envelope)] {
        if (auto pending = weak.lock()) pending->settle(label, token, envelope);
      });
      return;
    }
    if (give_up) return;
    give_up = std::chrono::steady_clock::now() >= until || port_.main_work_due();
    if (!give_up) std::this_thread::yield();
  }
}

std::string Bridge::page_script(const std::string& label) const { return page_bridge_script(label, token_); }

std::string Bridge::relay_script() const { return bridge::relay_script(token_); }

void Bridge::deliver(const std::string& label, shell::Delivery delivery, std::function<void(shell::Delivered)> done) {
  // The outcome goes to the command queue, where the core's follow-up work belongs.
  auto finish = [&port = port_, done = std::move(done)](shell::Delivered outcome) {
    if (done) port.post_commands([done, outcome] { done(outcome); });
  };
  port_.post_main([this, label, delivery = std::move(delivery), finish = std::move(finish)] {
    // The committed document's origin, if it may receive the data. The relay then checks that
    // the document it runs in still has that origin: a document that replaced it meanwhile (a
    // redirect, a navigation of the page's own) gets nothing.
    const auto address = port_.committed_address(label);
    const auto u = address ? url::parse(*address) : std::nullopt;
    if (!u || !u->host || !delivery.may_receive || !delivery.may_receive(*address))
      return finish(shell::Delivered::Refused);
    const std::string origin = u->scheme + "://" + u->host_port();
    port_.call(label, delivery_call(token_, origin, delivery.method, delivery.args_json),
               [finish](std::optional<std::string> answer) {
                 finish(answer == "delivered" ? shell::Delivered::Yes
                        : answer == "absent"  ? shell::Delivered::NoReceiver
                                              : shell::Delivered::Refused);
               });
  });
}

Result<void> Bridge::emit(const std::string& label, const std::string& event, const std::string& payload_json) {
  if (!nlohmann::json::accept(payload_json)) return fail("olay verisi geçerli JSON değil");
  port_.post_main(
      [&port = port_, label, call = emit_call(token_, event, payload_json)] { port.call(label, call, nullptr); });
  return ok();
}

}  // namespace tivli::bridge

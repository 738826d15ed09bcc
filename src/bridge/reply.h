// The answer to one page-bridge message. Move-only and answered at most once, from any thread; a
// reply dropped unanswered rejects the page's promise, so no call is left hanging.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tivli::bridge {

// Given to the page when a reply was dropped without an answer.
inline constexpr std::string_view kNoAnswer = "köprü yanıt vermedi";

class Reply {
 public:
  // Receives the finished envelope (JSON text for the relay).
  using Send = std::function<void(std::string envelope)>;

  Reply() = default;
  Reply(uint64_t id, Send send) : id_(id), send_(std::move(send)) {}
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void ok(std::string_view value_json);
  void fail(std::string_view error);
  bool answered() const { return !send_; }

 private:
  void send(std::string envelope);

  uint64_t id_ = 0;
  Send send_;
};

}  // namespace tivli::bridge

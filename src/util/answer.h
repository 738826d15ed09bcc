// The answer of a page command and the one way it travels back: a Reply, answered once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "util/result.h"
#include "util/text.h"

namespace tivli {

// JSON text ("null" for none).
struct JsonText {
  std::string text = "null";
  bool operator==(const JsonText&) const = default;
};

// Fulfilled with JSON text, or rejected with an Error whose text the page's promise receives.
using Answer = Result<JsonText>;

inline Answer no_value() { return JsonText{}; }
inline Answer json_value(std::string json_text) { return JsonText{std::move(json_text)}; }
inline Answer text_value(std::string_view text) { return JsonText{util::json_string_literal(text)}; }
inline Answer to_answer(const Result<void>& r) { return r ? no_value() : Answer(r.failure()); }

// Given to the page when a reply was dropped without an answer.
inline constexpr std::string_view kNoAnswer = "köprü yanıt vermedi";

// Where an answer goes. Move-only and answered at most once, from any thread; a reply dropped
// unanswered answers kNoAnswer, so no page's call is left hanging.
class Reply {
 public:
  using Sink = std::function<void(Answer)>;

  Reply() = default;
  template <class F>
  requires(!std::is_same_v<std::decay_t<F>, Reply> && std::is_invocable_v<F&, Answer>) Reply(F&& sink)
      : sink_(std::forward<F>(sink)) {}
  Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept {
    if (this != &other) {
      drop();
      sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { drop(); }

  void operator()(Answer answer) {
    if (Sink sink = std::exchange(sink_, nullptr)) sink(std::move(answer));
  }
  void ok(std::string_view value_json) { (*this)(json_value(std::string(value_json))); }
  void fail(std::string_view error) { (*this)(tivli::fail(std::string(error))); }
  bool answered() const { return !sink_; }
  explicit operator bool() const { return !answered(); }

 private:
  void drop() {
    if (sink_) fail(kNoAnswer);
  }

  Sink sink_;
};

}  // namespace tivli

// The answer of a page command: fulfilled with a JSON text, or rejected with an error text.
#pragma once

#include <string>
#include <string_view>

#include "util/text.h"

namespace tivli {

struct Outcome {
  bool ok = true;
  // Fulfilled: the answer as JSON text ("null" for none). Rejected: the error as a JSON string.
  std::string json = "null";

  static Outcome null() { return {}; }
  static Outcome value(std::string json_text) { return {true, std::move(json_text)}; }
  static Outcome text(std::string_view text) { return {true, util::json_string_literal(text)}; }
  static Outcome error(std::string_view text) { return {false, util::json_string_literal(text)}; }
  bool operator==(const Outcome&) const = default;
};

}  // namespace tivli

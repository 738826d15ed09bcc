/*
 * Puts a JSON value's type, and for scalars its content, into words for error texts, and checks
 * nesting with an explicit stack. The description never looks inside an array or object, so it is
 * independent of depth.
 */
#include "util/json_describe.h"

#include <vector>

#include "util/text.h"

namespace tivli::util {

std::string describe_json(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null: return "null";
    case T::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case T::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case T::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case T::number_float: return "floating point `" + v.dump() + "`";
    case T::string: {
      // Keep rejection texts short even for megabyte strings.
      const auto& s = v.get_ref<const std::string&>();
      // Cut before quoting, so an escape is never split: 64 characters stay whole, 65 become the
      // first 64 plus the ellipsis.
      const std::string shown = utf8_length(s) > 64 ? utf8_prefix(s, 64) + "…" : s;
      return "string " + json_string_literal(shown);
    }
    case T::array: return "sequence";
    case T::object: return "map";
    case T::binary: return "byte array";
    case T::discarded: return "value";
  }
  return "value";
}

bool exceeds_depth(const nlohmann::json& value, size_t limit) {
  // The root counts as depth 1 and scalars add nothing: with limit 1, [1] passes and [[1]] exceeds
  // it.
  std::vector<std::pair<const nlohmann::json*, size_t>> stack{{&value, 1}};
  while (!stack.empty()) {
    const auto [v, depth] = stack.back();
    stack.pop_back();
    if (!v->is_structured()) continue;
    if (depth > limit) return true;
    for (const auto& child : *v) stack.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace tivli::util

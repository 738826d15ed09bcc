// Describes JSON values the way the argument reader reports them:
// "invalid type: null, expected a string".
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tivli::util {

// "null", "boolean `true`", "integer `5`", "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string describe_json(const nlohmann::json& value);

// Nesting depth limit of page arguments, like common JSON readers: deeper values are refused
// before anything copies or prints them recursively.
inline constexpr size_t kMaxJsonDepth = 128;

// True when `value` nests deeper than `limit` arrays/objects (checked without recursion).
bool exceeds_depth(const nlohmann::json& value, size_t limit = kMaxJsonDepth);

inline std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
}

}  // namespace tivli::util

// Typed field readers for the operation table's rows: each checks a field's type and names the
// field in its error.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "util/result.h"

namespace tivli::bridge::fields {

// A string field: `required` ones must be present; optional ones read as "" when absent.
Result<std::string> text(const nlohmann::json& msg, const char* key, bool required);
// A finite number.
Result<double> number(const nlohmann::json& msg, const char* key);

}  // namespace tivli::bridge::fields

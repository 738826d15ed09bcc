// Typed field readers for the operation table's rows: each checks a field's type and names the
// field in its error.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tivli::bridge::fields {

// A string field: `required` ones must be present; optional ones read as "" when absent.
std::optional<std::string> text(const nlohmann::json& msg, const char* key, bool required, std::string& error);
// A finite number.
std::optional<double> number(const nlohmann::json& msg, const char* key, std::string& error);

}  // namespace tivli::bridge::fields

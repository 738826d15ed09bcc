// Percent-decoding and application/x-www-form-urlencoded parsing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tivli::url {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Decodes "%XY" escapes to bytes; malformed escapes stay as they are.
// The result is raw bytes and need not be valid UTF-8.
std::string percent_decode(std::string_view input);

// Replaces invalid UTF-8 sequences with U+FFFD (a leading BOM is kept).
std::string utf8_sanitize(std::string_view bytes);

// Splits a query (without its leading "?") on "&" into
// name/value pairs: "+" is a space, escapes decoded, empty pieces dropped,
// a piece without "=" has an empty value. Names and values are valid UTF-8.
FormPairs parse_form(std::string_view query);

// Value of the last pair named `key`, or nullopt.
std::optional<std::string> form_get_last(const FormPairs& pairs, std::string_view key);

}  // namespace tivli::url

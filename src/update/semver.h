#pragma once
// Semantic versions (2.0.0) with their precedence rules, pre-releases included.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivli::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers after '-'
  std::string build;             // after '+', ignored for precedence
};

// Accepts "1.2.3", "1.2.3-beta.1+build.5" and a leading "v" that some publishers write.
// Returns nothing for anything that is not a semantic version.
std::optional<Version> parse_version(std::string_view text);

// <0, 0, >0 by precedence; build metadata does not count.
int compare(const Version& a, const Version& b);

inline bool operator<(const Version& a, const Version& b) { return compare(a, b) < 0; }
inline bool operator>(const Version& a, const Version& b) { return compare(a, b) > 0; }

}  // namespace tivli::update

// WHATWG URL parsing and serialisation.
//
// parse() follows the URL Standard's basic URL parser: special schemes
// (http, https, ws, wss, ftp, file), non-special schemes, relative references
// against a base, IPv4/IPv6 hosts, opaque hosts and opaque paths. Domains go
// through UTS #46 (non-transitional) via libidn2.
//
// Input is UTF-8; invalid byte sequences are read as U+FFFD. The functions
// never throw and accept any byte string.
//
// Typical uses:
//   auto u = tivli::url::parse(text);          // absolute URL or nullopt
//   u->set_pathname("/studio"); u->href();     // replace the whole path
//   u->origin() == other->origin()             // same-origin check
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivli::url {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  // Serialised host: a domain (ASCII), "a.b.c.d", "[v6]", an opaque host, or
  // "" (the empty host, e.g. file:///). nullopt when the URL has no host.
  std::optional<std::string> host;
  std::optional<uint16_t> port;         // nullopt also when it equals the scheme's default
  std::vector<std::string> path;        // segments, percent-encoded; used unless opaque_path
  bool opaque_path = false;             // e.g. "mailto:x", "data:..." - no segments
  std::string opaque;                   // the path when opaque_path is true
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // Full serialisation.
  std::string href() const;
  // "scheme://host[:port]" for http(s)/ws(s)/ftp (and blob: wrapping
  // http(s)), "null" for every other URL.
  std::string origin() const;
  std::string protocol() const;     // "https:"
  std::string host_port() const;    // "host[:port]" or ""  (the URL API's "host")
  std::string hostname() const;     // host or ""
  std::string port_string() const;  // "8080" or ""
  std::string pathname() const;     // "/a/b", the opaque path, or ""
  std::string search() const;       // "?q" or "" (also for an empty query)
  std::string hash() const;         // "#f" or "" (also for an empty fragment)
  bool is_special() const;

  // Replaces the whole path as the URL API's pathname setter does; segments
  // are percent-encoded and dot segments resolved. No effect on URLs with an
  // opaque path.
  void set_pathname(std::string_view value);
};

// Parses `input`, relative to `base` when given. nullopt on failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// Parses `input` relative to the URL text `base`; nullopt when either fails.
std::optional<Url> parse(std::string_view input, std::string_view base);

// Default port of a special scheme, or nullopt.
std::optional<uint16_t> default_port(std::string_view scheme);

// UTS #46 ToASCII as the URL Standard uses it (non-transitional, bidi and
// joiner checks, no hyphen or DNS length checks); ASCII domains without
// "xn--" labels are only lower-cased. nullopt when the domain is invalid.
// Does not apply the URL host rules (forbidden code points, IPv4).
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace tivli::url

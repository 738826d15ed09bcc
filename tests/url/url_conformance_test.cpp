// Conformance against the web-platform-tests URL data in the shared fixtures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "url/url.h"

namespace {

using nlohmann::json;
using tivli::url::Url;

// The macro has to be defined at compile time as the path of the fixture folder. Both tests skip
// when that folder does not exist.
const std::filesystem::path kFixtures = TIVLI_URL_FIXTURES;

// Inputs whose expected results come from a newer IDNA/Unicode table than the
// installed libidn2 implements, with the reason.
const std::map<std::string, std::string>& excluded_inputs() {
  // Keys are exact input strings, values the reasons. While the map is empty, every mismatch is
  // reported as a failure.
  static const std::map<std::string, std::string> kExcluded = {};
  return kExcluded;
}

// Translates the attribute names used as JSON keys in the fixtures into calls on the parser's
// result. An unknown name returns a marker string, so it surfaces as a mismatch in the setter
// test, which takes its names from the data.
std::string getter(const Url& u, const std::string& name) {
  if (name == "href") return u.href();
  if (name == "origin") return u.origin();
  if (name == "protocol") return u.protocol();
  if (name == "username") return u.username;
  if (name == "password") return u.password;
  if (name == "host") return u.host_port();
  if (name == "hostname") return u.hostname();
  if (name == "port") return u.port_string();
  if (name == "pathname") return u.pathname();
  if (name == "search") return u.search();
  if (name == "hash") return u.hash();
  return "<unknown getter " + name + ">";
}

// Returns nullopt if the file cannot be opened. The tests assert on that, so a folder that exists
// but lacks the file is a failure and not a skip. Malformed JSON throws from json::parse instead.
std::optional<json> load(const char* name) {
  std::ifstream f(kFixtures / name);
  if (!f) return std::nullopt;
  return json::parse(f);
}

TEST(UrlConformance, UrlTestData) {
  if (!std::filesystem::exists(kFixtures)) GTEST_SKIP() << "no fixtures at " << kFixtures;
  auto data = load("urltestdata.json");
  ASSERT_TRUE(data.has_value());
  int total = 0, passed = 0;
  std::set<std::string> excluded_failing;
  for (const auto& t : *data) {
    // The array mixes test objects with plain strings that serve as comments; those do not count
    // towards the total.
    if (!t.is_object()) continue;
    ++total;
    const std::string input = t["input"];
    std::optional<Url> base;
    // Tells apart two cases that both leave base empty: none was given, or it did not parse. In
    // the second the whole case counts as a parse failure; parsing the input without a base could
    // wrongly succeed.
    bool base_ok = true;
    if (t["base"].is_string()) {
      base = tivli::url::parse(t["base"].get<std::string>());
      base_ok = base.has_value();
    }
    auto u = base_ok ? tivli::url::parse(input, base ? &*base : nullptr) : std::nullopt;
    std::string problem;
    // value() falls back to false when the entry has no "failure" key.
    if (t.value("failure", false)) {
      if (u) problem = "expected failure, got " + u->href();
    } else if (!u) {
      problem = "unexpected failure";
    } else {
      for (const char* key : {"href", "origin", "protocol", "username", "password", "host", "hostname", "port",
                              "pathname", "search", "hash"}) {
        // An entry may leave out attributes, and those are not compared.
        if (!t.contains(key)) continue;
        std::string want = t[key], got = getter(*u, key);
        if (want != got) problem += std::string(key) + ": want '" + want + "' got '" + got + "'; ";
      }
    }
    if (problem.empty()) {
      ++passed;
      continue;
    }
    // The lookup goes by input alone, so one exclusion covers that input with any base. Passing
    // cases have already left the loop body above.
    auto ex = excluded_inputs().find(input);
    if (ex != excluded_inputs().end()) {
      excluded_failing.insert(input);
      continue;
    }
    ADD_FAILURE() << "input " << json(input).dump() << " base "
                  << (t["base"].is_string() ? t["base"].get<std::string>() : "null") << ": " << problem;
  }
  std::cout << "URL conformance: " << passed << "/" << total << " passed (" << excluded_failing.size()
            << " excluded)\n";
  // An excluded input that did not fail in this run is marked, which shows that its entry can go.
  // The mark also appears if the input no longer occurs in the data.
  for (const auto& [input, reason] : excluded_inputs()) {
    std::cout << "  excluded " << json(input).dump() << ": " << reason
              << (excluded_failing.count(input) ? "" : " [now passes]") << "\n";
  }
}

TEST(UrlConformance, PathnameSetters) {
  if (!std::filesystem::exists(kFixtures)) GTEST_SKIP() << "no fixtures at " << kFixtures;
  auto data = load("setters_tests.json");
  ASSERT_TRUE(data.has_value());
  int total = 0, passed = 0;
  for (const auto& t : (*data)["pathname"]) {
    ++total;
    auto u = tivli::url::parse(t["href"].get<std::string>());
    if (!u) {
      ADD_FAILURE() << "cannot parse " << t["href"];
      continue;
    }
    u->set_pathname(t["new_value"].get<std::string>());
    std::string problem;
    // The expected object names the attributes to check, so side effects of the setter on href are
    // covered wherever the data lists them.
    for (const auto& [key, want] : t["expected"].items()) {
      std::string got = getter(*u, key);
      if (got != want.get<std::string>()) {
        problem += key + ": want '" + want.get<std::string>() + "' got '" + got + "'; ";
      }
    }
    if (problem.empty()) {
      ++passed;
    } else {
      ADD_FAILURE() << t["href"] << " pathname=" << t["new_value"] << ": " << problem;
    }
  }
  std::cout << "URL pathname setters: " << passed << "/" << total << " passed\n";
}

}  // namespace

// URL parser throughput over the web-platform-tests inputs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "url/url.h"

namespace {

struct Case {
  std::string input;
  std::optional<tivli::url::Url> base;
};

std::vector<Case> load_cases() {
  std::vector<Case> cases;
  std::ifstream f(std::filesystem::path(TIVLI_URL_FIXTURES) / "urltestdata.json");
  if (f) {
    for (const auto& t : nlohmann::json::parse(f)) {
      // The test data mixes plain strings, used as section remarks, with the case objects; only
      // objects are cases.
      if (!t.is_object()) continue;
      Case c{t["input"].get<std::string>(), std::nullopt};
      // A null base leaves the case without one, and so does a base text that does not parse.
      if (t["base"].is_string()) c.base = tivli::url::parse(t["base"].get<std::string>());
      cases.push_back(std::move(c));
    }
  }
  if (cases.empty()) {
    // Without the shared fixtures, a small mix of typical inputs.
    for (const char* s :
         {"https://example.com/desktop", "http://127.0.0.1:48160/", "tivli://quick?q=Merhaba+d%C3%BCnya&send=1",
          "file:///C:/x/../y", "http://[::1]:8080/a/./b/../c?x#y", "https://faß.ExAmPlE/", "mailto:someone@example.org",
          "http://0x7f.1/"}) {
      cases.push_back({s, std::nullopt});
    }
  }
  return cases;
}

void BM_ParseUrlTestData(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the file is read once, outside the timed loop.
  static const std::vector<Case> cases = load_cases();
  for (auto _ : state) {
    for (const auto& c : cases) {
      auto u = tivli::url::parse(c.input, c.base ? &*c.base : nullptr);
      benchmark::DoNotOptimize(u);
    }
  }
  // One iteration parses the whole list, so items are iterations times cases and the reported rate
  // is URLs per second, comparable between the full data and the small fallback list.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * cases.size()));
  state.SetLabel(std::to_string(cases.size()) + " inputs");
}
BENCHMARK(BM_ParseUrlTestData);

void BM_ParseAndHref(benchmark::State& state) {
  for (auto _ : state) {
    auto u = tivli::url::parse("https://fleet.example.com:8443/desktop?x=1#top");
    // Parsing, replacing the path and serialising are timed together as one item.
    u->set_pathname("/studio/abc");
    benchmark::DoNotOptimize(u->href());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseAndHref);

}  // namespace

BENCHMARK_MAIN();

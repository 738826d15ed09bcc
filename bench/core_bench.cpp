// Event-log throughput with 1 and 8 writers, and the latency of a settings save.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "app/app.h"
#include "fake_shell.h"
#include "log/log.h"
#include "settings/settings.h"

namespace {

// The static is initialised once even when several benchmark threads arrive together, so one
// process works in one directory. The random suffix keeps separate runs apart.
std::filesystem::path temp_root() {
  static const auto root = [] {
    std::random_device rd;
    auto p = std::filesystem::temp_directory_path() / ("tivli-bench-" + std::to_string(rd()));
    std::filesystem::create_directories(p);
    return p;
  }();
  return root;
}

void BM_LogLine(benchmark::State& state) {
  // Static, so the eight-writer run has all its threads log through one app instead of one each.
  // The shell comes first because the app is built on it.
  static tivli::testing::FakeShell shell(temp_root());
  static tivli::App app(shell);
  const std::string message = "hızlı sor cevap: {\"id\":1,\"reply\":\"kısa bir cevap\"}";
  for (auto _ : state) tivli::log_line(app, message);
  state.SetItemsProcessed(state.iterations());
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LogLine)->Threads(1)->Threads(8)->UseRealTime();

void BM_SetSettings(benchmark::State& state) {
  tivli::testing::FakeShell shell(temp_root() / "settings");
  tivli::App app(shell);
  app.register_state(tivli::Settings{});
  tivli::Settings s;
  s.server_url = "localhost:48160";
  for (auto _ : state) {
    // Flipping one field gives each save a record that differs from the one before it.
    s.badge = !s.badge;
    benchmark::DoNotOptimize(tivli::set_settings(app, s));
  }
}
BENCHMARK(BM_SetSettings)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

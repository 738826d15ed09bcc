# Benchmarks (not tests): run them with scripts/bench.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(core_bench bench/core_bench.cpp tests/fake_shell.cpp)
  target_include_directories(core_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(core_bench PRIVATE tivli_core benchmark::benchmark)
endif()

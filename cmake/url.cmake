# WHATWG URL parser and form decoding.
add_library(tivli_url STATIC
  src/url/url.cpp
  src/url/form.cpp)
target_include_directories(tivli_url PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tivli_url PUBLIC tivli_util PkgConfig::IDN2)

tivli_add_gtest(url_test LABELS unit
  SOURCES tests/url/url_test.cpp tests/url/form_test.cpp tests/url/url_conformance_test.cpp
          tests/url/url_node_diff_test.cpp
  LIBS tivli_url nlohmann_json::nlohmann_json)
target_compile_definitions(url_test PRIVATE
  TIVLI_URL_FIXTURES="${TIVLI_SHARED_DIR}/fixtures/url"
  TIVLI_URL_NODE_SCRIPT="${PROJECT_SOURCE_DIR}/tests/url/node_url_dump.js")

find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(url_bench bench/url_bench.cpp)
  target_link_libraries(url_bench PRIVATE tivli_url nlohmann_json::nlohmann_json benchmark::benchmark)
  target_compile_definitions(url_bench PRIVATE
    TIVLI_URL_FIXTURES="${TIVLI_SHARED_DIR}/fixtures/url")
endif()

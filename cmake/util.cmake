# Small shared helpers every module may use: UTF-8, text, atomic file replacement.
add_library(tivli_util STATIC
  src/util/atomic_file.cpp
  src/util/text.cpp
  src/util/utf8.cpp)
target_include_directories(tivli_util PUBLIC ${PROJECT_SOURCE_DIR}/src)

tivli_add_gtest(util_unit_tests LABELS unit
  SOURCES tests/util/utf8_test.cpp tests/util/atomic_file_test.cpp
  LIBS tivli_util)

# libFuzzer targets (clang only; scripts/fuzz configures build-fuzz with them).
option(TIVLI_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang)" OFF)
if(NOT TIVLI_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TIVLI_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
endif()
if(TIVLI_SANITIZE STREQUAL "thread")
  message(FATAL_ERROR "TIVLI_FUZZ runs under AddressSanitizer; leave TIVLI_SANITIZE empty or set it to address")
endif()

# The libraries under test get coverage instrumentation; address and undefined come from
# TIVLI_SANITIZE=address, or are added here for the fuzzed code when it is not set.
set(_fuzz_san "")
if(NOT TIVLI_SANITIZE STREQUAL "address")
  set(_fuzz_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
endif()
foreach(lib tivli_util tivli_url tivli_core tivli_bridge tivli_update)
  if(TARGET ${lib})
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link ${_fuzz_san})
  endif()
endforeach()

set(TIVLI_FUZZ_TARGETS "")
# tivli_add_fuzzer(<name> SOURCES <files...> LIBS <libs...>)
function(tivli_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  foreach(lib ${F_LIBS})
    if(NOT TARGET ${lib})
      message(STATUS "fuzz target ${name} skipped: ${lib} is not built")
      return()
    endif()
  endforeach()
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests
                                             ${PROJECT_SOURCE_DIR}/fuzz)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer ${_fuzz_san})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer ${_fuzz_san})
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  # Replays the seed corpus and every regression input once.
  add_test(NAME ${name}_replay
           COMMAND ${name} -runs=0 ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name}
                   ${PROJECT_SOURCE_DIR}/fuzz/regressions/${name})
  set_tests_properties(${name}_replay PROPERTIES LABELS fuzz TIMEOUT 300)
  set(TIVLI_FUZZ_TARGETS ${TIVLI_FUZZ_TARGETS} ${name} PARENT_SCOPE)
endfunction()

set(_fz ${PROJECT_SOURCE_DIR}/fuzz)
tivli_add_fuzzer(commands SOURCES ${_fz}/commands_fuzz.cpp ${PROJECT_SOURCE_DIR}/tests/fake_shell.cpp LIBS tivli_core)
tivli_add_fuzzer(settings SOURCES ${_fz}/settings_fuzz.cpp LIBS tivli_core)
tivli_add_fuzzer(launch_line SOURCES ${_fz}/launch_line_fuzz.cpp LIBS tivli_core)
tivli_add_fuzzer(deeplink SOURCES ${_fz}/deeplink_fuzz.cpp ${PROJECT_SOURCE_DIR}/tests/fake_shell.cpp LIBS tivli_core)
tivli_add_fuzzer(url SOURCES ${_fz}/url_fuzz.cpp LIBS tivli_url tivli_core)
tivli_add_fuzzer(minisign SOURCES ${_fz}/minisign_fuzz.cpp LIBS tivli_update)
tivli_add_fuzzer(manifest SOURCES ${_fz}/manifest_fuzz.cpp LIBS tivli_update)
tivli_add_fuzzer(bridge_message SOURCES ${_fz}/bridge_message_fuzz.cpp LIBS tivli_bridge)

add_custom_target(fuzzers DEPENDS ${TIVLI_FUZZ_TARGETS})
# Names of the built targets, one a line, for scripts/fuzz.
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz-targets.txt CONTENT "$<JOIN:${TIVLI_FUZZ_TARGETS},\n>\n")

# Load and fault tests. Each runs twice: a short bounded version with the e2e tests
# (`ctest -L e2e`) and a long one under the label stress (`ctest -L stress`), which
# TIVLI_STRESS_LONG=1 (or the rounds count) makes bigger.

# The event log at its size limit with eight writers: core only.
tivli_add_gtest(stress_log_rotation LABELS e2e
  SOURCES tests/stress/log_rotation_test.cpp
  LIBS tivli_core)
set_tests_properties(stress_log_rotation PROPERTIES ENVIRONMENT "TIVLI_STRESS_ROUNDS=5" TIMEOUT 300)
add_test(NAME stress_log_rotation_long COMMAND stress_log_rotation)
set_tests_properties(stress_log_rotation_long PROPERTIES
  LABELS stress ENVIRONMENT "TIVLI_STRESS_ROUNDS=200" TIMEOUT 1800 WORKING_DIRECTORY ${PROJECT_BINARY_DIR})

if(NOT TIVLI_BUILD_SHELL)
  return()
endif()
find_program(NODE_EXECUTABLE node)
if(NOT NODE_EXECUTABLE)
  return()
endif()

# The real application under Xvfb (tests/e2e/lib/harness.mjs), against the fleet stub.
set(_stress_env
  "TIVLI_APP=$<TARGET_FILE:tivli-desktop>"
  "TIVLI_SNI_WATCHER=$<TARGET_FILE:tivli_sni_watcher>"
  "TIVLI_X_CLOSE=$<TARGET_FILE:tivli_x_close>"
  "TIVLI_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
  "TIVLI_BUILD_DIR=${PROJECT_BINARY_DIR}")
file(GLOB _stress_tests RELATIVE ${PROJECT_SOURCE_DIR}/tests/stress ${PROJECT_SOURCE_DIR}/tests/stress/*.test.mjs)
foreach(t ${_stress_tests})
  string(REPLACE ".test.mjs" "" _name "${t}")
  string(REPLACE "-" "_" _name "${_name}")
  add_test(NAME stress_${_name} COMMAND ${NODE_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/stress/${t})
  set_tests_properties(stress_${_name} PROPERTIES
    LABELS e2e TIMEOUT 600 RESOURCE_LOCK tivli_e2e_port SKIP_RETURN_CODE 77
    ENVIRONMENT "${_stress_env}")
  add_test(NAME stress_${_name}_long COMMAND ${NODE_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/stress/${t})
  set_tests_properties(stress_${_name}_long PROPERTIES
    LABELS stress TIMEOUT 3600 RESOURCE_LOCK tivli_e2e_port SKIP_RETURN_CODE 77
    ENVIRONMENT "${_stress_env};TIVLI_STRESS_LONG=1")
endforeach()

# End-to-end tests of Quick Ask, screenshot-to-chat, deep links, shortcuts, badge and the settings
# window in the real application (tests/e2e/quick), and the Quick Ask relay benchmark.
if(NOT TARGET tivli-desktop)
  return()
endif()

add_executable(tivli_e2e_clip_read tests/e2e/quick/clip_read.c)
target_link_libraries(tivli_e2e_clip_read PRIVATE PkgConfig::GTK3)

find_program(NODE_EXECUTABLE node)
if(NOT NODE_EXECUTABLE)
  return()
endif()

set(_e2e_quick_env
  "TIVLI_APP=$<TARGET_FILE:tivli-desktop>"
  "TIVLI_SNI_WATCHER=$<TARGET_FILE:tivli_sni_watcher>"
  "TIVLI_X_CLOSE=$<TARGET_FILE:tivli_x_close>"
  "TIVLI_CLIP_READ=$<TARGET_FILE:tivli_e2e_clip_read>"
  "TIVLI_SOURCE_DIR=${PROJECT_SOURCE_DIR}")

file(GLOB _e2e_quick_tests CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/tests/e2e/quick
     ${PROJECT_SOURCE_DIR}/tests/e2e/quick/*.test.mjs)
foreach(t ${_e2e_quick_tests})
  string(REPLACE ".test.mjs" "" _name "${t}")
  add_test(NAME e2e_quick_${_name}
           COMMAND ${NODE_EXECUTABLE} --test --test-reporter=spec ${PROJECT_SOURCE_DIR}/tests/e2e/quick/${t})
  set_tests_properties(e2e_quick_${_name} PROPERTIES
    LABELS e2e TIMEOUT 420 RESOURCE_LOCK tivli_e2e_port
    ENVIRONMENT "${_e2e_quick_env}")
endforeach()

# Not a test: node bench/quick_relay.mjs with the same environment prints the figures.
add_custom_target(bench_quick_relay
  COMMAND ${CMAKE_COMMAND} -E env ${_e2e_quick_env} ${NODE_EXECUTABLE} ${PROJECT_SOURCE_DIR}/bench/quick_relay.mjs
  DEPENDS tivli-desktop tivli_e2e_clip_read
  USES_TERMINAL)

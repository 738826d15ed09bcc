# Page and fleet-bridge suites: node's test runner driving Chromium (label ui).
find_program(NODE_EXECUTABLE node)
if(NODE_EXECUTABLE)
  foreach(suite pages bridge)
    if(EXISTS "${PROJECT_SOURCE_DIR}/ui/tests/${suite}")
      add_test(NAME ui_${suite}
               COMMAND ${NODE_EXECUTABLE} --test --test-concurrency=1 "ui/tests/${suite}/"
               WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
      set_tests_properties(ui_${suite} PROPERTIES LABELS ui TIMEOUT 900 RUN_SERIAL TRUE)
    endif()
  endforeach()
  add_test(NAME ui_fleet_stub COMMAND ${NODE_EXECUTABLE} --test "tools/fleet-stub/test/"
           WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
  set_tests_properties(ui_fleet_stub PROPERTIES LABELS ui TIMEOUT 300)
endif()

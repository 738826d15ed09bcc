# The real application inside a real headless GNOME 43 session (tests/desktop/gnome): gnome-shell
# on a virtual monitor, its portals and gsd-media-keys, driven through the compositor. Label
# "gnome". Each test runs in a network namespace of its own with loopback only: the app runs with
# its default settings (updates on) and nothing may leave the machine; the fleet stub's fixed port
# is then private to the test too.
if(NOT TIVLI_BUILD_SHELL OR NOT NODE_EXECUTABLE)
  return()
endif()

file(GLOB _gnome_tests CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/tests/desktop/gnome
     ${PROJECT_SOURCE_DIR}/tests/desktop/gnome/*.test.mjs)
foreach(t ${_gnome_tests})
  string(REPLACE ".test.mjs" "" _name "${t}")
  add_test(NAME gnome_${_name}
           COMMAND unshare -n sh -c "ip link set lo up && exec \"$0\" \"$@\""
                   ${NODE_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/desktop/gnome/${t})
  # One session at a time: each is a whole desktop on this small machine.
  set_tests_properties(gnome_${_name} PROPERTIES
    LABELS gnome TIMEOUT 420 RESOURCE_LOCK tivli_gnome_session SKIP_RETURN_CODE 77
    ENVIRONMENT "TIVLI_APP=$<TARGET_FILE:tivli-desktop>;TIVLI_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endforeach()

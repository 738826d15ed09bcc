# The real application inside a real headless KDE Plasma 5.27 session (tests/e2e/kde): KWin on
# Wayland with its shortcut service, the desktop's own portal, keys typed through the compositor.
# `ctest -L kde`. scripts/install-deps installs the desktop (scripts/apt-packages.txt).
if(NOT TARGET tivli-desktop)
  return()
endif()

include(cmake/wayland.cmake)
set(_fake_input_xml /usr/share/plasma-wayland-protocols/fake-input.xml)
if(NOT WAYLAND_SCANNER OR NOT WAYLAND_CLIENT_FOUND OR NOT EXISTS ${_fake_input_xml})
  message(STATUS "KDE session tests: off (needs wayland-scanner, wayland-client and plasma-wayland-protocols)")
  return()
endif()

set(_gen ${PROJECT_BINARY_DIR}/generated/kde)
wayland_client_protocol(${_fake_input_xml} ${_gen} fake-input _fake_input_code)
add_executable(tivli_kde_fake_input tests/e2e/kde/fake_input.c ${_fake_input_code})
target_include_directories(tivli_kde_fake_input PRIVATE ${_gen})
target_link_libraries(tivli_kde_fake_input PRIVATE PkgConfig::WAYLAND_CLIENT)

find_program(NODE_EXECUTABLE node)
if(NOT NODE_EXECUTABLE)
  return()
endif()
# Everything of the test, the fleet stub included, in a network namespace with loopback only:
# the application runs with its default settings (updates on) and reaches nothing outside.
add_test(NAME e2e_kde_session
         COMMAND unshare -n sh -c "ip link set lo up && exec \"$0\" \"$1\"" ${NODE_EXECUTABLE}
                 ${PROJECT_SOURCE_DIR}/tests/e2e/kde/kde-session.test.mjs)
set_tests_properties(e2e_kde_session PROPERTIES
  LABELS kde TIMEOUT 600
  ENVIRONMENT "TIVLI_APP=$<TARGET_FILE:tivli-desktop>;TIVLI_FAKE_INPUT=$<TARGET_FILE:tivli_kde_fake_input>;TIVLI_SOURCE_DIR=${PROJECT_SOURCE_DIR}")

# Linux desktop facilities over D-Bus (portal global shortcuts and screenshots, the tray host)
# and their tests against the tests' own portal and tray watcher on a private session bus.
if(NOT TIVLI_BUILD_SHELL)
  return()
endif()

pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)

add_library(tivli_linux_desktop STATIC
  src/linux_desktop/portal_request.cpp
  src/linux_desktop/portal_screenshot.cpp
  src/linux_desktop/portal_shortcuts.cpp
  src/linux_desktop/portal_trigger.cpp
  src/linux_desktop/repeat_gate.cpp
  src/linux_desktop/tray_host_watch.cpp)
target_include_directories(tivli_linux_desktop PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tivli_linux_desktop PUBLIC tivli_core PkgConfig::GIO)
if(TARGET tivli_shell_gtk)
  target_link_libraries(tivli_shell_gtk PUBLIC tivli_linux_desktop)
endif()

tivli_add_gtest(linux_desktop_unit_test LABELS unit
  SOURCES tests/linux_desktop/portal_trigger_test.cpp tests/linux_desktop/repeat_gate_test.cpp
  LIBS tivli_linux_desktop)

if(TARGET tivli_test_portal AND TARGET tivli_sni_watcher)
  tivli_add_gtest(linux_desktop_bus_test LABELS unit
    SOURCES tests/linux_desktop/portal_bus_test.cpp
    LIBS tivli_linux_desktop nlohmann_json::nlohmann_json)
  target_compile_definitions(linux_desktop_bus_test PRIVATE
    TIVLI_TEST_PORTAL="$<TARGET_FILE:tivli_test_portal>"
    TIVLI_SNI_WATCHER="$<TARGET_FILE:tivli_sni_watcher>")
  add_dependencies(linux_desktop_bus_test tivli_test_portal tivli_sni_watcher)
  set_tests_properties(linux_desktop_bus_test PROPERTIES TIMEOUT 120)
endif()

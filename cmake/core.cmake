# The platform-free application core and its unit tests.
set(TIVLI_CAPABILITIES
  "${PROJECT_SOURCE_DIR}/config/capabilities/app-pages.json"
  "${PROJECT_SOURCE_DIR}/config/capabilities/fleet-pages.json")

add_executable(tivli_gen_policy tools/gen-policy/gen_policy.cpp)
target_link_libraries(tivli_gen_policy PRIVATE nlohmann_json::nlohmann_json)

add_custom_command(
  OUTPUT "${TIVLI_GENERATED_DIR}/policy/policy_data.cpp"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${TIVLI_GENERATED_DIR}/policy"
  COMMAND tivli_gen_policy "${TIVLI_MANIFEST}" "${TIVLI_GENERATED_DIR}/policy/policy_data.cpp" ${TIVLI_CAPABILITIES}
  DEPENDS tivli_gen_policy "${TIVLI_MANIFEST}" ${TIVLI_CAPABILITIES}
  COMMENT "Checking and compiling the access policy")

add_library(tivli_core STATIC
  src/accelerator/accelerator.cpp
  src/app/app.cpp
  src/autostart/autostart.cpp
  src/badge/badge.cpp
  src/commands/commands.cpp
  src/deeplink/deeplink.cpp
  src/exec/executors.cpp
  src/instance/instance.cpp
  src/log/log.cpp
  src/menu/menu.cpp
  src/policy/policy.cpp
  src/quick/quick.cpp
  src/screenshot/screenshot.cpp
  src/settings/settings.cpp
  src/shortcuts/shortcuts.cpp
  src/tray/tray.cpp
  src/util/json_describe.cpp
  src/windows/windows.cpp
  src/window_state/window_state.cpp
  "${TIVLI_GENERATED_DIR}/config/icon.cpp"
  "${TIVLI_GENERATED_DIR}/policy/policy_data.cpp")
target_include_directories(tivli_core PUBLIC ${PROJECT_SOURCE_DIR}/src ${TIVLI_GENERATED_DIR})
target_link_libraries(tivli_core PUBLIC tivli_url tivli_util nlohmann_json::nlohmann_json PkgConfig::SODIUM Threads::Threads)

tivli_add_gtest(core_unit_tests LABELS unit
  SOURCES
    tests/fake_shell.cpp
    tests/core/text_test.cpp
    tests/core/settings_test.cpp
    tests/core/log_test.cpp
    tests/core/commands_test.cpp
    tests/core/windows_test.cpp
    tests/core/policy_test.cpp
    tests/core/quick_test.cpp
    tests/core/deeplink_test.cpp
    tests/core/instance_test.cpp
    tests/core/shortcuts_test.cpp
    tests/core/accelerator_test.cpp
    tests/core/autostart_test.cpp
    tests/core/window_state_test.cpp
    tests/core/menu_tray_badge_test.cpp
    tests/core/screenshot_test.cpp
    tests/core/setup_test.cpp
    tests/core/concurrency_test.cpp
    tests/core/executors_test.cpp
  LIBS tivli_core tivli_assembly)

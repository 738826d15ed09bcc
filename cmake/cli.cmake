# The command line (--help, --version, actions for the running instance), --doctor and the GNOME
# custom shortcuts that run the actions. No toolkit: GIO only, usable before any display.
if(NOT TIVLI_BUILD_SHELL)
  return()
endif()

pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)

add_library(tivli_cli STATIC
  src/cli/cli.cpp
  src/cli/doctor.cpp
  src/cli/doctor_probes.cpp
  src/cli/early.cpp
  src/cli/gnome_keys.cpp)
target_include_directories(tivli_cli PUBLIC ${PROJECT_SOURCE_DIR}/src ${TIVLI_GENERATED_DIR})
target_link_libraries(tivli_cli PUBLIC tivli_core tivli_update tivli_linux_desktop PkgConfig::GIO)
target_link_libraries(tivli_shell_gtk PUBLIC tivli_cli)

tivli_add_gtest(cli_unit_test LABELS unit
  SOURCES tests/cli/cli_test.cpp tests/cli/doctor_test.cpp tests/cli/gnome_keys_test.cpp
  LIBS tivli_cli)

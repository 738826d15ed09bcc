# The assembly: the application's start over the core modules, the entry the shell calls, the
# run's order and the page bridge wired to the command table.
add_library(tivli_assembly STATIC src/assembly/setup.cpp)
target_link_libraries(tivli_assembly PUBLIC tivli_core)

if(NOT TIVLI_BUILD_SHELL)
  return()
endif()

# The rest needs the command line, the platform and the updater; the shell backend provides the
# toolkit the run calls (make_toolkit).
add_library(tivli_assembly_run STATIC src/assembly/entry.cpp src/assembly/run.cpp)
target_link_libraries(tivli_assembly_run PUBLIC
  tivli_assembly tivli_bridge tivli_cli tivli_platform tivli_update_flow tivli_assets
  tivli_shell_${TIVLI_SHELL_BACKEND} Threads::Threads)
target_link_libraries(tivli-desktop PRIVATE tivli_assembly_run)

tivli_add_gtest(assembly_unit_test LABELS unit
  SOURCES tests/fake_shell.cpp tests/assembly/entry_test.cpp
  LIBS tivli_assembly_run)

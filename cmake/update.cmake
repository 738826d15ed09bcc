# Signed self-updates: manifest check, minisign verification, install and restart.
pkg_check_modules(SOUP3 REQUIRED IMPORTED_TARGET libsoup-3.0)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
set(_upd "${CMAKE_CURRENT_LIST_DIR}/..")

add_library(tivli_update STATIC
  ${_upd}/src/update/semver.cpp
  ${_upd}/src/update/minisign.cpp
  ${_upd}/src/update/manifest.cpp
  ${_upd}/src/update/http.cpp
  ${_upd}/src/update/install.cpp
  ${_upd}/src/update/marker.cpp
  ${_upd}/src/update/restart.cpp
  ${_upd}/src/update/updater.cpp)
target_include_directories(tivli_update PUBLIC ${_upd}/src)
target_link_libraries(tivli_update PUBLIC tivli_util PkgConfig::SODIUM PkgConfig::SOUP3 PkgConfig::ARCHIVE nlohmann_json::nlohmann_json)

if(TARGET GTest::gtest)
  tivli_add_gtest(update_unit_test LABELS unit
    SOURCES ${_upd}/tests/update/semver_test.cpp ${_upd}/tests/update/minisign_test.cpp ${_upd}/tests/update/manifest_test.cpp
      ${_upd}/tests/update/install_test.cpp
    LIBS tivli_update)
  tivli_add_gtest(update_e2e_test LABELS e2e
    SOURCES ${_upd}/tests/update/test_server.cpp ${_upd}/tests/update/updater_test.cpp
    LIBS tivli_update)
  target_include_directories(update_unit_test PRIVATE ${_upd}/tests)
  target_include_directories(update_e2e_test PRIVATE ${_upd}/tests)
  target_compile_definitions(update_e2e_test PRIVATE
    TIVLI_RELEASE_SCRIPT="${_upd}/tools/release/make-release.sh" TIVLI_BUILD_DIR="${PROJECT_BINARY_DIR}")
endif()

# The flows need the application core (the handle, the shell interface, the log).
if(TARGET tivli_core)
  add_library(tivli_update_flow STATIC ${_upd}/src/update/flow.cpp)
  target_link_libraries(tivli_update_flow PUBLIC tivli_update tivli_core)
  if(TARGET GTest::gtest)
    tivli_add_gtest(update_flow_test LABELS unit
      SOURCES ${_upd}/tests/update/flow_test.cpp ${_upd}/tests/fake_shell.cpp
      LIBS tivli_update_flow)
    # The periodic check on a real task pool against a loopback update server.
    tivli_add_gtest(update_check_loop_test LABELS unit
      SOURCES ${_upd}/tests/update/check_loop_test.cpp ${_upd}/tests/update/test_server.cpp ${_upd}/tests/fake_shell.cpp
      LIBS tivli_update_flow)
  endif()
endif()

# The built-in pages: the page build (npm/Vite) and their embedding into the
# tivli_assets library through the tools/embed generator.
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

if(NOT DEFINED TIVLI_GENERATED_DIR)
  set(TIVLI_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
endif()
if(NOT DEFINED TIVLI_MANIFEST)
  set(TIVLI_MANIFEST "${PROJECT_SOURCE_DIR}/config/manifest.json")
endif()

add_executable(tivli_embed tools/embed/embed.cpp)
target_link_libraries(tivli_embed PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM)

set(_ui_dir "${PROJECT_SOURCE_DIR}/ui")
set(_ui_bridge "${_ui_dir}/bridge/fleet-bridge.js")
# Globbed so that the bridge file appearing later reconfigures and re-embeds.
file(GLOB _ui_bridge_dep CONFIGURE_DEPENDS "${_ui_bridge}")

find_program(TIVLI_NPM npm)
if(TIVLI_BUILD_UI AND TIVLI_NPM AND EXISTS "${_ui_dir}/node_modules/vite/package.json")
  # Every page source under ui/ except installed packages, outputs, tests and
  # the bridge (which is embedded as it is, not built).
  file(GLOB _ui_top CONFIGURE_DEPENDS LIST_DIRECTORIES true "${_ui_dir}/*")
  set(_ui_sources "${TIVLI_MANIFEST}")
  foreach(_p IN LISTS _ui_top)
    get_filename_component(_n "${_p}" NAME)
    if(_n MATCHES "^(node_modules|dist|tests|bridge)$")
      continue()
    endif()
    if(IS_DIRECTORY "${_p}")
      file(GLOB_RECURSE _sub CONFIGURE_DEPENDS "${_p}/*")
      list(APPEND _ui_sources ${_sub})
    else()
      list(APPEND _ui_sources "${_p}")
    endif()
  endforeach()

  # Built into the build tree rather than ui/dist, so that several build
  # folders (and a developer's own `npm run build`) never race on one folder.
  set(TIVLI_UI_DIST "${PROJECT_BINARY_DIR}/ui/dist")
  set(_ui_stamp "${PROJECT_BINARY_DIR}/ui/build.stamp")
  add_custom_command(
    OUTPUT "${_ui_stamp}"
    COMMAND "${TIVLI_NPM}" run --silent build -- --outDir "${TIVLI_UI_DIST}" --emptyOutDir --logLevel warn
    COMMAND "${CMAKE_COMMAND}" -E touch "${_ui_stamp}"
    WORKING_DIRECTORY "${_ui_dir}"
    DEPENDS ${_ui_sources}
    COMMENT "Building the pages (npm run build)"
    VERBATIM)
  set(_ui_dist_deps "${_ui_stamp}")
else()
  if(TIVLI_BUILD_UI)
    message(WARNING "npm or the page build's packages (ui/node_modules) are missing: embedding ui/dist as it is")
  endif()
  set(TIVLI_UI_DIST "${_ui_dir}/dist")
  file(GLOB_RECURSE _ui_dist_deps CONFIGURE_DEPENDS "${TIVLI_UI_DIST}/*")
endif()

set(_assets_cpp "${TIVLI_GENERATED_DIR}/assets/assets_data.cpp")
add_custom_command(
  OUTPUT "${_assets_cpp}"
  COMMAND tivli_embed "${TIVLI_UI_DIST}" "${_ui_bridge}" "${_assets_cpp}"
  DEPENDS tivli_embed ${_ui_dist_deps} ${_ui_bridge_dep}
  COMMENT "Embedding the pages and the fleet bridge"
  VERBATIM)

add_library(tivli_assets STATIC src/assets/assets.cpp "${_assets_cpp}")
target_include_directories(tivli_assets PUBLIC "${PROJECT_SOURCE_DIR}/src")
target_link_libraries(tivli_assets PRIVATE PkgConfig::BROTLI)

tivli_add_gtest(assets_unit_tests LABELS unit
  SOURCES tests/assets/assets_test.cpp
  LIBS tivli_assets PkgConfig::SODIUM)
target_compile_definitions(assets_unit_tests PRIVATE
  TIVLI_ASSETS_DIST="${TIVLI_UI_DIST}"
  TIVLI_ASSETS_BRIDGE="${_ui_bridge}")

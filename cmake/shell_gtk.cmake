# The GTK 3 + WebKitGTK 4.1 desktop shell and the tivli-desktop executable.
if(NOT TIVLI_BUILD_SHELL)
  return()
endif()

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0 gdk-x11-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(KEYBINDER REQUIRED IMPORTED_TARGET keybinder-3.0)
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

# Toolkit-free desktop pieces over GLib/GIO: directories, the main-thread hand-off, the single
# instance, notifications and the launcher badge.
pkg_check_modules(PLATFORM_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_library(tivli_platform STATIC
  src/platform/badge.cpp
  src/platform/dirs.cpp
  src/platform/instance_lock.cpp
  src/platform/main_thread.cpp
  src/platform/notify.cpp
  src/platform/quitting.cpp)
target_include_directories(tivli_platform PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tivli_platform PUBLIC tivli_core PkgConfig::PLATFORM_GIO PkgConfig::LIBNOTIFY Threads::Threads)

# The toolkit rooms: windows and web views, caret blinking, the web context, dialogs, the page
# bridge's WebKit glue, menu, tray and shortcuts, composed by GtkShell.
add_library(tivli_shell_gtk STATIC
  src/shell/gtk/capture.cpp
  src/shell/gtk/caret.cpp
  src/shell/gtk/dialogs.cpp
  src/shell/gtk/downloads.cpp
  src/shell/gtk/gtk_shell.cpp
  src/shell/gtk/hotkeys.cpp
  src/shell/gtk/menus.cpp
  src/shell/gtk/toolkit.cpp
  src/shell/gtk/tray.cpp
  src/shell/gtk/web.cpp
  src/shell/gtk/web_context.cpp
  src/shell/gtk/windows.cpp)
target_include_directories(tivli_shell_gtk PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tivli_shell_gtk PUBLIC
  tivli_core tivli_bridge tivli_assets tivli_platform tivli_linux_desktop tivli_update
  PkgConfig::GTK3 PkgConfig::WEBKITGTK PkgConfig::APPINDICATOR PkgConfig::KEYBINDER
  PkgConfig::LIBNOTIFY PkgConfig::X11 nlohmann_json::nlohmann_json Threads::Threads)

# KDE Plasma's Wayland protocol for windows kept out of the taskbar (the palette), when its
# description is installed (plasma-wayland-protocols).
include(cmake/wayland.cmake)
set(_plasma_shell_xml /usr/share/plasma-wayland-protocols/plasma-shell.xml)
if(WAYLAND_SCANNER AND WAYLAND_CLIENT_FOUND AND EXISTS ${_plasma_shell_xml})
  set(_wl_gen ${PROJECT_BINARY_DIR}/generated/wayland)
  wayland_client_protocol(${_plasma_shell_xml} ${_wl_gen} plasma-shell _plasma_shell_code)
  target_sources(tivli_shell_gtk PRIVATE src/shell/gtk/plasma_surface.cpp ${_plasma_shell_code})
  target_include_directories(tivli_shell_gtk PRIVATE ${_wl_gen})
  target_compile_definitions(tivli_shell_gtk PRIVATE TIVLI_PLASMA_SHELL)
  target_link_libraries(tivli_shell_gtk PUBLIC PkgConfig::WAYLAND_CLIENT)
else()
  target_sources(tivli_shell_gtk PRIVATE src/shell/gtk/plasma_surface.cpp)
endif()

# The executable: the assembly's run over this backend (cmake/assembly.cmake adds the rest).
add_executable(tivli-desktop src/main.cpp)
target_link_libraries(tivli-desktop PRIVATE tivli_shell_gtk)
add_dependencies(tivli-desktop tivli_policy_check)

# --- install: binary, icons, desktop entry; the URL scheme is registered for a user install ---
include(GNUInstallDirs)
install(TARGETS tivli-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# One identity: the icon, the desktop entry and the AppStream metadata are named after the
# application id, which the GTK application, the window class and the badge use too.
foreach(size 32 128)
  install(FILES config/icons/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${TIVLI_IDENTIFIER}.png)
endforeach()
install(FILES config/icons/128x128@2x.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME ${TIVLI_IDENTIFIER}.png)
set(TIVLI_EXEC tivli-desktop)
configure_file(packaging/linux/dev.tivli.desktop.desktop.in
               ${PROJECT_BINARY_DIR}/packaging/${TIVLI_IDENTIFIER}.desktop @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${TIVLI_IDENTIFIER}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The release date follows SOURCE_DATE_EPOCH when set, so a rebuild of a release is identical.
string(TIMESTAMP TIVLI_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(packaging/linux/dev.tivli.desktop.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/packaging/${TIVLI_IDENTIFIER}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${TIVLI_IDENTIFIER}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(SCRIPT packaging/linux/post-install.cmake)
# Last: the marker lists every file installed before it.
configure_file(packaging/linux/install-marker.cmake.in ${PROJECT_BINARY_DIR}/packaging/install-marker.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/packaging/install-marker.cmake)

# --- end-to-end tests of the real application under Xvfb ---
add_executable(tivli_sni_watcher tests/e2e/sni_watcher.c)
target_link_libraries(tivli_sni_watcher PRIVATE PkgConfig::GTK3)
add_executable(tivli_test_portal tests/e2e/test_portal.c)
target_link_libraries(tivli_test_portal PRIVATE PkgConfig::GTK3)
add_executable(tivli_x_close tests/e2e/x_close.c)
target_link_libraries(tivli_x_close PRIVATE PkgConfig::X11)
add_library(tivli_late_bus MODULE tests/e2e/late_bus.c)
target_link_libraries(tivli_late_bus PRIVATE PkgConfig::GTK3 ${CMAKE_DL_LIBS})

find_program(NODE_EXECUTABLE node)
if(NODE_EXECUTABLE)
  file(GLOB _e2e_tests RELATIVE ${PROJECT_SOURCE_DIR}/tests/e2e ${PROJECT_SOURCE_DIR}/tests/e2e/*.test.mjs)
  foreach(t ${_e2e_tests})
    string(REPLACE ".test.mjs" "" _name "${t}")
    add_test(NAME e2e_shell_${_name}
             COMMAND ${NODE_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/e2e/${t})
    set_tests_properties(e2e_shell_${_name} PROPERTIES
      LABELS e2e TIMEOUT 180 RESOURCE_LOCK tivli_e2e_port
      ENVIRONMENT "TIVLI_BUILD_DIR=${PROJECT_BINARY_DIR};TIVLI_APP=$<TARGET_FILE:tivli-desktop>;TIVLI_SNI_WATCHER=$<TARGET_FILE:tivli_sni_watcher>;TIVLI_X_CLOSE=$<TARGET_FILE:tivli_x_close>;TIVLI_TEST_PORTAL=$<TARGET_FILE:tivli_test_portal>;TIVLI_LATE_BUS=$<TARGET_FILE:tivli_late_bus>;TIVLI_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()
  # A dozen starts, half of them waiting for the first update check; in a network of its own,
  # so the fleet port is its alone.
  if(TEST e2e_shell_quit)
    set_tests_properties(e2e_shell_quit PROPERTIES TIMEOUT 600 RESOURCE_LOCK "")
  endif()
endif()

tivli_add_gtest(shell_bridge_policy_test LABELS unit
  SOURCES tests/e2e/bridge_policy_test.cpp
  LIBS tivli_bridge)

tivli_add_gtest(platform_unit_test LABELS unit
  SOURCES tests/platform/platform_test.cpp
  LIBS tivli_platform)

# --- benchmarks (bench/shell/run.mjs drives them) ---
add_executable(bare_webkit bench/shell/bare_webkit.c)
target_link_libraries(bare_webkit PRIVATE PkgConfig::GTK3 PkgConfig::WEBKITGTK)

# Debian package (cpack -G DEB, or scripts/package).
#
# Layout: the application folder is /opt/tivli-desktop (bin/tivli-desktop, share/...), exactly the
# tree `cmake --install` writes and the update archive holds. The package adds links into /usr so
# that the desktop sees it: /usr/bin/tivli-desktop, the desktop entry in /usr/share/applications
# (it declares x-scheme-handler/tivli) and the icons in the hicolor theme.
if(NOT TIVLI_BUILD_SHELL)
  return()
endif()

set(TIVLI_DEB_PREFIX "/opt/tivli-desktop" CACHE PATH "Folder of the application inside the Debian package")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tivli-desktop")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Tivli")
set(CPACK_PACKAGE_CONTACT "Tivli <destek@tivli.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tivli desktop companion for the agent fleet")
set(CPACK_PACKAGE_DESCRIPTION
    "Native desktop companion of the Tivli agent fleet: its chat pages in a window, notifications,\n"
    "a Quick Ask palette, screenshot to chat, tivli: links, a tray icon and signed updates.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${TIVLI_DEB_PREFIX}")
set(CPACK_PACKAGE_FILE_NAME "tivli-desktop_${PROJECT_VERSION}_amd64")
set(CPACK_OUTPUT_FILE_PREFIX "${PROJECT_BINARY_DIR}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "amd64")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tivli.example/")
set(CPACK_DEBIAN_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}.deb")

# The libraries the binary links (dpkg-shlibdeps adds their exact versions when it is there).
set(_deb_libs
  "libwebkit2gtk-4.1-0" "libgtk-3-0" "libayatana-appindicator3-1" "libkeybinder-3.0-0"
  "libnotify4" "libsodium23" "libsoup-3.0-0" "libarchive13" "libidn2-0" "libbrotli1")
# Loaded at run time, not linked: a font with the palette's capture symbol (U+2317), the
# desktop database that turns the entry's MimeType into the tivli: handler, and GIO's TLS
# module for the update requests.
set(_deb_runtime "fonts-symbola" "desktop-file-utils" "glib-networking")
find_program(TIVLI_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TIVLI_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
list(JOIN _deb_libs ", " _libs)
list(JOIN _deb_runtime ", " _runtime)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_libs}, ${_runtime}")
# xdg-open and xdg-mime; a notification daemon and a tray host come with the desktop. Spell
# checking uses the Turkish dictionary and the one of the user's language; without a dictionary
# nothing is underlined. English is recommended; other languages' come with their desktops.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, hunspell-tr, hunspell-en-us")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-screenshot | maim | scrot | imagemagick")

configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/postinst.in ${PROJECT_BINARY_DIR}/packaging/deb/postinst @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/postrm.in ${PROJECT_BINARY_DIR}/packaging/deb/postrm @ONLY)
file(CHMOD ${PROJECT_BINARY_DIR}/packaging/deb/postinst ${PROJECT_BINARY_DIR}/packaging/deb/postrm
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_BINARY_DIR}/packaging/deb/postinst;${PROJECT_BINARY_DIR}/packaging/deb/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The /usr links are package files (dpkg owns and removes them) but never part of the
# application folder, so a plain `cmake --install` and the update archive stay without them.
set(TIVLI_DEB_PREFIX_FOR_LINKS "${TIVLI_DEB_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/links.cmake.in
               ${PROJECT_BINARY_DIR}/packaging/deb/links.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_BINARY_DIR}/packaging/deb/links.cmake")

include(CPack)

# Installs the package on this machine and removes it again: only as root, see the test.
find_program(NODE_EXECUTABLE node)
if(NODE_EXECUTABLE)
  add_test(NAME e2e_deb_install COMMAND ${NODE_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/deb/install.test.mjs)
  set_tests_properties(e2e_deb_install PROPERTIES
    LABELS e2e TIMEOUT 1800 RESOURCE_LOCK tivli_e2e_port SKIP_RETURN_CODE 77 RUN_SERIAL TRUE
    ENVIRONMENT "TIVLI_BUILD_DIR=${PROJECT_BINARY_DIR};TIVLI_SOURCE_DIR=${PROJECT_SOURCE_DIR};TIVLI_SNI_WATCHER=$<TARGET_FILE:tivli_sni_watcher>;TIVLI_X_CLOSE=$<TARGET_FILE:tivli_x_close>")
endif()

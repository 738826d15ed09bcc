# Wayland protocol descriptions turned into client code (wayland-scanner), for the shell and the
# KDE session tests' input tool.
include_guard(GLOBAL)
find_program(WAYLAND_SCANNER wayland-scanner)
pkg_check_modules(WAYLAND_CLIENT IMPORTED_TARGET wayland-client)

# Generates `name`-client-protocol.h and `name`-protocol.c from `xml` into `dir`; the C file's
# path goes to `out_code`, for the target that includes the header and compiles the code.
function(wayland_client_protocol xml dir name out_code)
  add_custom_command(
    OUTPUT ${dir}/${name}-client-protocol.h ${dir}/${name}-protocol.c
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${dir}/${name}-client-protocol.h
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${dir}/${name}-protocol.c
    DEPENDS ${xml})
  set(${out_code} ${dir}/${name}-protocol.c PARENT_SCOPE)
endfunction()

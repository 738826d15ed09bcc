# Runs at `cmake --install`: writes the desktop entry with the real install prefix and, for an
# install into the user's home (no DESTDIR, not root), makes the application the handler of
# tivli: links for that user.
set(_id "dev.tivli.desktop.desktop")
set(_apps "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications")
set(_entry "${_apps}/${_id}")
set(_exe "${CMAKE_INSTALL_PREFIX}/bin/tivli-desktop")
# In Exec a path with reserved characters is quoted, and inside quotes `"`, `` ` ``, `$` and `\`
# take a backslash; the key file's own escaping doubles every backslash again.
set(_exec "${_exe}")
if(_exe MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
  string(REPLACE "\\" "\\\\" _q "${_exe}")
  string(REPLACE "\"" "\\\"" _q "${_q}")
  string(REPLACE "`" "\\`" _q "${_q}")
  string(REPLACE "$" "\\$" _q "${_q}")
  string(REPLACE "\\" "\\\\" _q "${_q}")
  set(_exec "\"${_q}\"")
endif()
file(READ "${_entry}" _text)
# Every Exec (the entry's and its actions') starts the installed binary; the arguments stay.
string(REGEX REPLACE "(^|\n)Exec=tivli-desktop" "\\1Exec=${_exec}" _text "${_text}")
string(REPLACE "\\" "\\\\" _tryexec "${_exe}")
string(REGEX REPLACE "(^|\n)TryExec=[^\n]*" "\\1TryExec=${_tryexec}" _text "${_text}")
file(WRITE "${_entry}" "${_text}")
message(STATUS "Desktop entry: ${_entry}")

find_program(_update_db update-desktop-database)
if(_update_db)
  set(_cache "${_apps}/mimeinfo.cache")
  set(_had_cache FALSE)
  if(EXISTS "${_cache}")
    set(_had_cache TRUE)
  endif()
  execute_process(COMMAND ${_update_db} "${_apps}" RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
  # A cache this installation created is one of its files; one that was there is not.
  if(NOT _had_cache AND EXISTS "${_cache}")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_PREFIX}/share/applications/mimeinfo.cache")
  endif()
endif()

if("$ENV{DESTDIR}" STREQUAL "" AND DEFINED ENV{HOME} AND CMAKE_INSTALL_PREFIX MATCHES "^$ENV{HOME}/")
  find_program(_xdg_mime xdg-mime)
  if(_xdg_mime)
    execute_process(COMMAND ${_xdg_mime} default ${_id} x-scheme-handler/tivli RESULT_VARIABLE _rc)
    if(_rc EQUAL 0)
      message(STATUS "tivli: links now open with ${_id} for this user")
    else()
      message(WARNING "xdg-mime could not register the tivli: scheme (status ${_rc})")
    endif()
  else()
    message(STATUS "xdg-mime not found: register the scheme with "
                   "`xdg-mime default ${_id} x-scheme-handler/tivli`")
  endif()
else()
  message(STATUS "System install: the desktop database declares the tivli: scheme; "
                 "a user makes it the default with `xdg-mime default ${_id} x-scheme-handler/tivli`")
endif()

# The Windows package: envoi-VERSION-win64.zip, made by `cpack` in the build
# folder (scripts/windows.sh does), with one folder of that name inside, and
# beside it envoi-VERSION-win64.zip.sha256, its SHA-256 sum as sha256sum
# writes and checks it. It holds the programs, stripped, and what a Windows
# user reads, as text files with CRLF line ends: the README of this folder
# (which names that folder: @PROJECT_VERSION@ in it is the version), the
# licence and the manual pages, and root.key, the root zone's DNSSEC trust
# anchor, which envoi.exe reads from its own folder. Included at the end of the top-level
# CMakeLists.txt on Windows, in place of packaging/install.cmake, once every
# program target exists.
set(windows_docs ${PROJECT_BINARY_DIR}/windows)

install(TARGETS envoi RUNTIME DESTINATION .)
set(manual_pages envoi)
set(programs $<TARGET_FILE:envoi>)
if(TARGET envoi-token)
  install(TARGETS envoi-token RUNTIME DESTINATION .)
  list(APPEND manual_pages envoi-token)
  list(APPEND programs $<TARGET_FILE:envoi-token>)
endif()

# The README and the licence with CRLF line ends, written again when they
# change (and only then, so the package is not remade for nothing). With
# CONFIGURE, each @VARIABLE@ in the text is replaced by its value.
function(envoi_crlf_copy source name)
  file(READ ${source} content)
  if(ARGN STREQUAL "CONFIGURE")
    string(CONFIGURE "${content}" content @ONLY)
  endif()
  string(REPLACE "\r\n" "\n" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  set(output ${windows_docs}/${name})
  if(EXISTS ${output})
    file(READ ${output} written)
  endif()
  if(NOT written STREQUAL content)
    file(WRITE ${output} "${content}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  install(FILES ${output} DESTINATION .)
endfunction()
envoi_crlf_copy(${CMAKE_CURRENT_LIST_DIR}/README.txt README.txt CONFIGURE)
envoi_crlf_copy(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)

# The root zone's trust anchor, copied from the build machine's (Debian's
# dns-root-data) beside the programs, in the build folder too, so that a
# program run from there finds it as the installed one does; copied again
# when the machine's changes (a root key rollover).
set(ENVOI_ROOT_ANCHOR /usr/share/dns/root.key CACHE FILEPATH
    "The root zone's DNSSEC trust anchor that the Windows package ships")
if(NOT EXISTS ${ENVOI_ROOT_ANCHOR})
  message(FATAL_ERROR "No root trust anchor at ${ENVOI_ROOT_ANCHOR}: the Windows package ships "
                      "it as root.key. Install Debian's dns-root-data (scripts/deps.sh does), "
                      "or set ENVOI_ROOT_ANCHOR to a file in its format.")
endif()
set(root_anchor ${PROJECT_BINARY_DIR}/root.key)
add_custom_command(OUTPUT ${root_anchor}
  COMMAND ${CMAKE_COMMAND} -E copy ${ENVOI_ROOT_ANCHOR} ${root_anchor}
  DEPENDS ${ENVOI_ROOT_ANCHOR}
  COMMENT "Copying the root trust anchor beside the programs"
  VERBATIM)
add_custom_target(windows_root_anchor ALL DEPENDS ${root_anchor})
install(FILES ${root_anchor} DESTINATION .)

# The manual pages as text (man, from the host's man-db).
find_program(MAN_PROGRAM man REQUIRED)
set(manual_texts)
foreach(page ${manual_pages})
  set(output ${windows_docs}/${page}-manual.txt)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DMAN=${MAN_PROGRAM} -DINPUT=${PROJECT_SOURCE_DIR}/docs/${page}.1
            -DOUTPUT=${output} -P ${CMAKE_CURRENT_LIST_DIR}/manual_text.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/${page}.1 ${CMAKE_CURRENT_LIST_DIR}/manual_text.cmake
    COMMENT "Rendering the manual page ${page}(1) as text"
    VERBATIM)
  list(APPEND manual_texts ${output})
endforeach()
add_custom_target(windows_manuals ALL DEPENDS ${manual_texts})
install(FILES ${manual_texts} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME envoi)
set(CPACK_PACKAGE_FILE_NAME envoi-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)

if(BUILD_TESTING)
  # The programs need no DLL that Windows lacks (scripts/windows.sh checks
  # it before packaging, too).
  add_test(NAME packaging.windows_imports
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP}
                   -DSYSROOT=/usr/${ENVOI_MINGW_TRIPLET} "-DPROGRAMS=${programs}"
                   -P ${CMAKE_CURRENT_LIST_DIR}/check_imports.cmake)
endif()

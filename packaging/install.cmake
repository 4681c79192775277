# Installation (programs, manual pages, bash completion), the Debian package
# and their checks. Included at the end of the top-level CMakeLists.txt, once
# every program target exists.
include(GNUInstallDirs)

install(TARGETS envoi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(manual_pages envoi)
if(TARGET envoi-token)
  install(TARGETS envoi-token RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  list(APPEND manual_pages envoi-token)
endif()

# Manual pages are installed compressed, as Debian keeps them.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(compressed_pages)
foreach(page ${manual_pages})
  set(copy ${PROJECT_BINARY_DIR}/docs/${page}.1)
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/${page}.1 ${copy}
    COMMAND ${GZIP_PROGRAM} -9nf ${copy}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/${page}.1
    COMMENT "Compressing manual page ${page}(1)"
    VERBATIM)
  list(APPEND compressed_pages ${copy}.gz)
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${compressed_pages})
install(FILES ${compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The licence in the Debian copyright format, and the Debian changelog, as
# every Debian package carries them in /usr/share/doc/envoi.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n+(.*[^\n])")
  message(FATAL_ERROR "LICENSE: no copyright line followed by the licence text")
endif()
set(COPYRIGHT_NOTICE "${CMAKE_MATCH_1}")
# One space before each line, and " ." for the empty lines between paragraphs.
string(REPLACE "\n\n" "\n.\n" LICENSE_TEXT "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " LICENSE_TEXT " ${LICENSE_TEXT}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/doc/copyright
               @ONLY)

# The Debian revision comes from the changelog's latest entry, which has to be
# about this version.
set(changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${changelog} latest LIMIT_COUNT 1)
if(NOT latest MATCHES "^envoi \\(${PROJECT_VERSION}-([0-9]+)\\) ")
  message(FATAL_ERROR "packaging/changelog: the latest entry is not for envoi ${PROJECT_VERSION}"
                      " (its first line must be \"envoi (${PROJECT_VERSION}-REVISION) ...\")")
endif()
set(DEBIAN_REVISION ${CMAKE_MATCH_1})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog} ${PROJECT_SOURCE_DIR}/LICENSE)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${changelog} ${PROJECT_BINARY_DIR}/doc/changelog.Debian
  COMMAND ${GZIP_PROGRAM} -9nf ${PROJECT_BINARY_DIR}/doc/changelog.Debian
  DEPENDS ${changelog}
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz)
install(FILES ${PROJECT_BINARY_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Bash completion goes where the system's bash-completion looks for it, taken
# relative to the install prefix so that any prefix works.
set(completions_dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(system_completions_dir bash-completion completionsdir)
  pkg_get_variable(system_prefix bash-completion prefix)
  if(system_completions_dir AND system_prefix)
    string(FIND "${system_completions_dir}" "${system_prefix}/" at)
    if(at EQUAL 0)
      string(LENGTH "${system_prefix}/" skip)
      string(SUBSTRING "${system_completions_dir}" ${skip} -1 completions_dir)
    endif()
  endif()
endif()
set(BASH_COMPLETION_DIR ${completions_dir} CACHE PATH
    "Where the bash completion of envoi is installed, relative to the install prefix")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/envoi
        DESTINATION ${BASH_COMPLETION_DIR})

# The Debian package: `cpack -G DEB` in the build folder. Its dependencies
# come from the shared libraries the programs link (dpkg-shlibdeps).
set(PACKAGE_MAINTAINER "envoi developers <envoi@example.org>" CACHE STRING
    "Maintainer named in the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME envoi)
set(CPACK_PACKAGE_CONTACT "${PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line mail sender for scripts and administrators")
# One paragraph, wrapped as Debian control files want it.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "envoi submits one e-mail message, with an optional text body and attachment,"
  "to each address of a recipient list over SMTP, through a named server or"
  "straight to each recipient's mail exchanger. It prints one summary line of"
  "the accepted recipients and one of the failed ones with the reasons, and its"
  "exit status tells whether every recipient was accepted, so cron jobs, build"
  "pipelines and alerting scripts can rely on it. TLS (STARTTLS or implicit)"
  "with certificate checks and logins are supported; envoi-token turns a"
  "password into a token for the command line.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${DEBIAN_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries come from the programs' links, but for libunbound, which the
# DNSSEC validator opens at run time; the root zone's trust anchor, which it
# reads, is data that no library's package brings in.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libunbound8, dns-root-data")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(BUILD_TESTING)
  # Unittest modules that check the manual pages, the completion and the
  # package against the built programs.
  set(packaging_env
      "ENVOI_BIN=$<TARGET_FILE:envoi>"
      "ENVOI_BUILD_DIR=${PROJECT_BINARY_DIR}"
      "ENVOI_CPACK=${CMAKE_CPACK_COMMAND}"
      "PYTHONDONTWRITEBYTECODE=1")
  if(TARGET envoi-token)
    list(APPEND packaging_env "ENVOI_TOKEN_BIN=$<TARGET_FILE:envoi-token>")
  endif()
  if(ENVOI_HARDENED)
    list(APPEND packaging_env ENVOI_HARDENED=1)
  endif()
  file(GLOB packaging_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/packaging/test_*.py)
  foreach(script ${packaging_tests})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME packaging.${name}
             COMMAND /usr/bin/python3 -m unittest -v ${name}
             WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/packaging)
    set_tests_properties(packaging.${name} PROPERTIES ENVIRONMENT "${packaging_env}" TIMEOUT 300)
  endforeach()
endif()

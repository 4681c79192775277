# Windows programs carry a version resource (product, version, copyright,
# shown in Explorer's properties) and an application manifest
# (envoi.manifest: Windows 10 and later, long paths). Included by
# app/CMakeLists.txt on Windows, after the program targets.
#
# The version is the project's (project(envoi VERSION ...)), and the copyright
# is the line of LICENSE that holds it, so neither is written down twice.
enable_language(RC)

file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE ENVOI_RC_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT ENVOI_RC_COPYRIGHT MATCHES "^Copyright \\(c\\) [0-9, -]+ (.+)$")
  message(FATAL_ERROR "LICENSE: no line \"Copyright (c) YEAR HOLDER\"")
endif()
set(ENVOI_RC_AUTHORS "${CMAKE_MATCH_1}")
set(ENVOI_RC_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/envoi.manifest)

# envoi_add_resources(TARGET DESCRIPTION): TARGET.exe gets the manifest and a
# version resource that describes it as DESCRIPTION.
function(envoi_add_resources target description)
  set(ENVOI_RC_NAME ${target})
  set(ENVOI_RC_DESCRIPTION "${description}")
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/envoi.rc.in ${script} @ONLY)
  set_source_files_properties(${script} PROPERTIES OBJECT_DEPENDS ${ENVOI_RC_MANIFEST})
  target_sources(${target} PRIVATE ${script})
endfunction()

envoi_add_resources(envoi "envoi, command-line mail sender")
envoi_add_resources(envoi-token "envoi-token, password tokens for envoi")

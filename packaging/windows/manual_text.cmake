# Renders a manual page as a text file for Windows readers:
#   cmake -DMAN=/usr/bin/man -DINPUT=docs/envoi.1 -DOUTPUT=envoi-manual.txt -P manual_text.cmake
# 80 columns, no hyphenation, the page's Windows text (its register WIN set:
# examples for cmd and PowerShell, Windows' certificate store and process
# protection), UTF-8 with a byte order mark (Notepad and PowerShell take a
# file without one for the local code page) and CRLF line ends. man strips the terminal formatting itself when its output is no
# terminal.
foreach(var MAN INPUT OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "manual_text.cmake: ${var} is not set")
  endif()
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80 "MANROFFOPT=-rHY=0 -rWIN=1"
          ${MAN} -E UTF-8 -l ${INPUT}
  OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE failed)
if(failed OR errors OR text STREQUAL "")
  message(FATAL_ERROR "man could not render ${INPUT}: ${errors}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 bom)
file(WRITE ${OUTPUT} "${bom}${text}")

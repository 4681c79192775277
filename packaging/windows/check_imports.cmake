# Checks that Windows programs need no DLL but those of Windows itself, and
# that they carry the hardening marks: address space layout randomisation
# over the whole 64-bit range (DYNAMIC_BASE, HIGH_ENTROPY_VA) and data that
# is never executed (NX_COMPAT).
#   cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DSYSROOT=/usr/x86_64-w64-mingw32 \
#         "-DPROGRAMS=envoi.exe;envoi-token.exe" -P check_imports.cmake
# A DLL counts as Windows' own when mingw-w64 has an import library for it
# (kernel32.dll: SYSROOT/lib/libkernel32.a). The runtimes of the compiler
# (libstdc++-6.dll, libwinpthread-1.dll, libgcc_s_seh-1.dll) and DLL builds
# of envoi's libraries have none, so a program that needs one fails here.
foreach(var OBJDUMP SYSROOT PROGRAMS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_imports.cmake: ${var} is not set")
  endif()
endforeach()
set(foreign)
foreach(program ${PROGRAMS})
  execute_process(COMMAND ${OBJDUMP} -p ${program}
                  OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${program}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" names "${headers}")
  if(NOT names)
    message(FATAL_ERROR "${program}: no imported DLL found; not a Windows program?")
  endif()
  set(dlls)
  foreach(name ${names})
    string(REGEX REPLACE "^DLL Name: (.+)\\.[dD][lL][lL]$" "\\1" dll "${name}")
    string(TOLOWER "${dll}" dll)
    list(APPEND dlls ${dll}.dll)
    if(NOT EXISTS "${SYSROOT}/lib/lib${dll}.a")
      list(APPEND foreign "${program}: ${dll}.dll")
    endif()
  endforeach()
  foreach(mark DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT)
    if(NOT headers MATCHES "DllCharacteristics[^\n]*\n([ \t]+[A-Z_]+\n)*[ \t]+${mark}\n")
      list(APPEND unhardened "${program}: no ${mark}")
    endif()
  endforeach()
  get_filename_component(file ${program} NAME)
  list(JOIN dlls " " dlls)
  message(STATUS "${file} imports: ${dlls}")
endforeach()
if(foreign)
  list(JOIN foreign "\n  " foreign)
  message(FATAL_ERROR "DLLs that Windows does not have:\n  ${foreign}")
endif()
if(unhardened)
  list(JOIN unhardened "\n  " unhardened)
  message(FATAL_ERROR "Programs without their hardening marks:\n  ${unhardened}")
endif()

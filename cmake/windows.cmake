# The Windows build, cross-compiled with cmake/mingw-w64.cmake: its
# hardening flags, and envoi's libraries as the static builds that
# scripts/windows.sh makes in ENVOI_WINDOWS_PREFIX. The targets carry the
# names the Linux build gives them (CURL::libcurl, PkgConfig::IDN2;
# credentials/ finds Crypto++ itself), so the subdirectories need no
# branch of their own for them. pkg-config reads only that prefix's .pc
# files (the toolchain file sees to it), which list the Windows system
# libraries each library needs, as a static-only prefix must.

# One file per program: the C and C++ runtimes of mingw-w64 and its threads
# library are linked in, so no DLL has to lie beside the .exe but the
# system's own.
add_link_options(-static)

# Hardening, as far as mingw-w64 has it: address space layout randomisation
# with the whole 64-bit range, data never executable (the linker of Debian
# 12 sets these three by default; they are written out so that an older one
# does too), the stack protector (its runtime, libssp, is linked in
# statically by the -static above) and fortified string functions, which
# need the optimiser: at -O0 (Debug) they would only warn.
if(ENVOI_HARDEN AND NOT ENVOI_SANITIZE AND NOT ENVOI_FUZZ)
  add_compile_options(-fstack-protector-strong "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
  add_link_options(-fstack-protector-strong
                   -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)
  set(ENVOI_HARDENED ON)
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
# libcurl with OpenSSL, as on Linux: its .pc file defines CURL_STATICLIB
# (without it the headers declare DLL imports) and lists OpenSSL and the
# system libraries both need (Winsock, the crypto and certificate APIs).
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
add_library(CURL::libcurl ALIAS PkgConfig::CURL)
# OpenSSL's own headers, for the hooks envoi sets in libcurl's TLS contexts;
# the libraries come with libcurl's link line.
add_library(OpenSSL::SSL INTERFACE IMPORTED)
target_include_directories(OpenSSL::SSL INTERFACE "${ENVOI_WINDOWS_PREFIX}/include")
target_link_libraries(OpenSSL::SSL INTERFACE CURL::libcurl)
add_library(OpenSSL::Crypto ALIAS OpenSSL::SSL)
# libunbound, the run's DNSSEC validator, static. After it on the link line
# come OpenSSL (through libcurl's line) and the Windows libraries it calls
# itself: Winsock, the IP helper, the certificate store and GDI (the last
# two for its OpenSSL calls).
add_library(Unbound::unbound STATIC IMPORTED)
set_target_properties(Unbound::unbound PROPERTIES
  IMPORTED_LOCATION "${ENVOI_WINDOWS_PREFIX}/lib/libunbound.a"
  INTERFACE_INCLUDE_DIRECTORIES "${ENVOI_WINDOWS_PREFIX}/include"
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;ws2_32;iphlpapi;crypt32;gdi32")
# There is no shared libunbound of the system's to open at run time: the
# validator's table of its functions holds the linked ones.
set(UNBOUND_FUNCTIONS linked)

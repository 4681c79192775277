# Cross-compiling envoi for 64-bit Windows with mingw-w64 (the posix-threads
# compilers, whose C++ library has std::thread and std::mutex), and running
# the Windows programs (unit tests, test discovery) under wine.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DENVOI_WINDOWS_PREFIX=/var/cache/envoi-windows/<key>
#
# ENVOI_WINDOWS_PREFIX is the folder where scripts/windows.sh builds the
# static Windows libraries envoi links (libcurl, libidn2, Crypto++,
# GoogleTest); libraries, headers, CMake packages and pkg-config files are
# looked up there and in the mingw-w64 system folder, never on the host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ENVOI_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ENVOI_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ENVOI_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ENVOI_MINGW_TRIPLET}-windres)

# The prefix comes from the cache, or from the environment on a first run.
# Test projects that CMake builds while configuring see it too.
if(NOT ENVOI_WINDOWS_PREFIX AND DEFINED ENV{ENVOI_WINDOWS_PREFIX})
  set(ENVOI_WINDOWS_PREFIX "$ENV{ENVOI_WINDOWS_PREFIX}")
endif()
if(NOT ENVOI_WINDOWS_PREFIX)
  message(FATAL_ERROR "ENVOI_WINDOWS_PREFIX is not set: scripts/windows.sh builds the Windows "
                      "libraries and passes their folder (-DENVOI_WINDOWS_PREFIX=...)")
endif()
set(ENVOI_WINDOWS_PREFIX "${ENVOI_WINDOWS_PREFIX}" CACHE PATH
    "Folder of the static Windows libraries envoi links (made by scripts/windows.sh)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ENVOI_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH "${ENVOI_WINDOWS_PREFIX}" /usr/${ENVOI_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the prefix's .pc files and no others: a host library's
# flags must never reach a Windows link.
set(ENV{PKG_CONFIG_LIBDIR} "${ENVOI_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Windows programs run under wine, in a wine prefix of their own (made on
# first use by wine.sh beside this file). CTest and the test discovery of
# GoogleTest go through this.
if(NOT ENVOI_WINEPREFIX)
  set(ENVOI_WINEPREFIX "${CMAKE_BINARY_DIR}/wine")
endif()
set(ENVOI_WINEPREFIX "${ENVOI_WINEPREFIX}" CACHE PATH "Wine prefix the Windows programs run in")
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine.sh;${ENVOI_WINEPREFIX}")

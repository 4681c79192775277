#!/usr/bin/env bash
# Cross-builds envoi for 64-bit Windows with mingw-w64 into ./build-windows and
# packages it as build-windows/envoi-VERSION-win64.zip; --test then builds the
# same sources with their tests into ./build-windows-test and runs them there
# (the Windows programs under wine). Usage:
#
#   scripts/windows.sh [--test]
#
# envoi's libraries (OpenSSL, libcurl with OpenSSL, libidn2, Crypto++, libunbound,
# GoogleTest) are
# built static for Windows from Debian's source packages, once, into a cache
# outside the tree: ENVOI_WINDOWS_CACHE, /var/cache/envoi-windows by default.
# Each build lies in a folder named after the source versions and a hash of
# the recipe below and of the compilers' versions, so a changed one gets a
# new build and a warm run takes seconds. The sources come through a private
# list of source repositories, made from the machine's own apt sources; the
# system's apt configuration and lists stay untouched.
#
# Settings: PASSWORD_KEY_FILE (the password-token key, as in the Linux
# build), BUILD_TYPE (RelWithDebInfo), JOBS (2), ENVOI_WINDOWS_CACHE;
# ENVOI_WINDOWS_TEST=1 is --test. With DEPS_LOG=FILE, apt-get's output goes
# to FILE. Runs as root (apt-get, the cache), like scripts/deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,7s/^# \{0,1\}//p' "$0"; }
run_tests=${ENVOI_WINDOWS_TEST:-0}
while (($#)); do
  case $1 in
    --test) run_tests=1 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done

host=x86_64-w64-mingw32
jobs=${JOBS:-2}
cache_root=${ENVOI_WINDOWS_CACHE:-/var/cache/envoi-windows}
build=build-windows
started=$SECONDS

# The host's compiler flags (dpkg-buildflags', say) are a Linux program's:
# nothing of them may reach a Windows build.
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS

say() { echo "== $*"; }
die() { echo "windows.sh: $*" >&2; exit 1; }

# --- Packages ------------------------------------------------------------
# The compilers, wine to run the results, dpkg-dev for apt-get source, man
# (with groff) for the manual as text, curl to ask the mirror what it serves;
# bison, flex and m4 for libunbound, whose Debian patches change its
# configuration file's grammar; dns-root-data for the root's trust anchor,
# which the zip ships.
scripts/deps.sh g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools \
  wine wine64 zip unzip dpkg-dev man-db groff-base make patch xz-utils util-linux curl \
  bison flex m4 dns-root-data

# --- Source packages -----------------------------------------------------
# A private apt state: its own list of deb-src lines (the machine's deb
# sources, turned), its own package lists and download cache.
apt_dir=$cache_root/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
apt_opts=(
  -o Dir::Etc::SourceList=/dev/null
  -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
  -o Dir::State::Lists="$apt_dir/lists"
  -o Dir::Cache="$apt_dir/cache"
  # The download goes into a folder of root's; apt's sandbox user could not
  # write there, and would only say so.
  -o APT::Sandbox::User=root
  # Wait for a lock another apt-get holds rather than fail at once.
  -o DPkg::Lock::Timeout=600
)

source_lists() {
  local f
  # deb822 files: "Types: deb" (or "deb deb-src") becomes "Types: deb-src".
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    sed -E 's/^Types:.*\<deb\>.*$/Types: deb-src/' "$f"
    echo
  done
}
one_line_lists() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    sed -n -E 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$f"
  done
}
# One run at a time changes or reads this state (another worktree's, say).
exec 7>"$apt_dir/.lock"
flock 7
new=$(mktemp)
source_lists >"$new"
cmp -s "$new" "$apt_dir/sources.list.d/deb-src.sources" || mv "$new" "$apt_dir/sources.list.d/deb-src.sources"
one_line_lists >"$new"
cmp -s "$new" "$apt_dir/sources.list.d/deb-src.list" || mv "$new" "$apt_dir/sources.list.d/deb-src.list"
rm -f "$new"
chmod 644 "$apt_dir"/sources.list.d/*

if ! apt-get "${apt_opts[@]}" update -qq </dev/null >"$apt_dir/update.log" 2>&1; then
  compgen -G "$apt_dir/lists/*Sources*" >/dev/null ||
    die "cannot fetch the lists of source packages; see $apt_dir/update.log"
  echo "Could not refresh the lists of source packages: using the ones from before" >&2
fi

# The version of a source package that apt-get source takes: the newest in
# the private lists whose files the mirror still serves (a mirror has been
# seen listing a security update whose .dsc it answered with 404), else the
# newest, and apt-get says what is missing.
source_version() {
  local versions v
  versions=$(apt-cache "${apt_opts[@]}" showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
  [ -n "$versions" ] || die "no source package $1 in the lists (see $apt_dir/update.log)"
  # shellcheck disable=SC2086 # one word per version
  versions=$(newest_first $versions)
  for v in $versions; do
    if served "$1=$v"; then echo "$v"; return; fi
  done
  echo "None of the versions of $1 answers on the mirror: trying the newest" >&2
  head -n 1 <<<"$versions"
}
# newest_first VERSION...: the versions, one per line, newest first.
newest_first() {
  local sorted=() v i
  for v in "$@"; do
    i=${#sorted[@]}
    sorted+=("$v")
    while ((i > 0)) && dpkg --compare-versions "${sorted[i]}" gt "${sorted[i - 1]}"; do
      v=${sorted[i - 1]}; sorted[i - 1]=${sorted[i]}; sorted[i]=$v
      i=$((i - 1))
    done
  done
  printf '%s\n' "${sorted[@]}"
}
# served PACKAGE=VERSION: whether the mirror answers for every file of it.
served() {
  local uri
  while read -r uri; do
    curl -sfI -o /dev/null --max-time 20 "$uri" || return 1
  done < <(apt-get "${apt_opts[@]}" --print-uris source "$1" 2>/dev/null | sed -n "s/^'\([^']*\)'.*/\1/p")
}
curl_version=$(source_version curl)
idn2_version=$(source_version libidn2)
cryptopp_version=$(source_version libcrypto++)
openssl_version=$(source_version openssl)
unbound_version=$(source_version unbound)
# GoogleTest is built from the sources that Debian's googletest package
# installs in /usr/src/googletest.
gtest_version=$(dpkg-query -W -f='${Version}' googletest)
exec 7>&-

# --- The recipe ----------------------------------------------------------
# Static libraries for $host, installed under $prefix through DESTDIR=$stage
# so that their .pc files and CMake packages name the folder they end up in.
# Every function here goes into the cache key: a change to one rebuilds.

# CMake for a Windows target, with nothing from the host's libraries.
cross_cmake() {
  local source=$1 binary=$2
  shift 2
  cmake -S "$source" -B "$binary" -G "Unix Makefiles" \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 \
    -DCMAKE_C_COMPILER=$host-gcc-posix -DCMAKE_CXX_COMPILER=$host-g++-posix \
    -DCMAKE_RC_COMPILER=$host-windres \
    -DCMAKE_FIND_ROOT_PATH="/usr/$host;$prefix" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@"
}

# libidn2 with the copy of libunistring it carries (the mingw-w64 system
# has none) and without iconv: envoi hands it UTF-8 only. The library alone,
# not its program, documentation or translations.
build_idn2() {
  local src=$1
  (
    cd "$src"
    ./configure --build="$(gcc -dumpmachine)" --host=$host --prefix="$prefix" \
      --disable-shared --enable-static --disable-doc --disable-nls --disable-rpath \
      --disable-gcc-warnings --disable-valgrind-tests \
      --without-libiconv-prefix --without-libunistring-prefix \
      CC=$host-gcc-posix CFLAGS="-O2 -pipe" CPPFLAGS= LDFLAGS=
    make -j"$jobs" -C gl
    make -j"$jobs" -C unistring
    make -j"$jobs" -C lib
    make -C lib install DESTDIR="$stage"
    make install-pkgconfigDATA DESTDIR="$stage"
  )
  rm -f "$stage$prefix"/lib/*.la
}

# OpenSSL, static, for libcurl's TLS: the same TLS library as on Linux, so
# that both systems share one TLS code path and the hooks envoi sets in each
# TLS context. Certificates are not checked against a file of OpenSSL's: on
# Windows envoi hands each peer's chain to the system's chain engine (see
# tls/system_check.cpp and platform/windows/system_verify.cpp). The libraries
# and headers only: no programs, no shared libraries, no loadable engines or
# modules. Its
# OPENSSLDIR is a folder of this machine, which nothing in envoi reads (see
# libcurl's recipe).
build_openssl() {
  local src=$1
  (
    cd "$src"
    ./Configure mingw64 --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib \
      --openssldir="$prefix/ssl" no-shared no-module no-dso no-engine no-tests \
      no-legacy -D_WIN32_WINNT=0x0A00 -O2
    make -j"$jobs" build_libs
    make install_dev DESTDIR="$stage"
  )
  rm -f "$stage$prefix"/lib/*.dll.a
}

# libcurl with OpenSSL and the threaded resolver; no CA file or folder of
# its own (envoi hands each chain to the system), and no OpenSSL
# configuration file read at start: OPENSSLDIR names a folder of this
# machine, which on Windows would mean one on the current drive that any
# user may create. FindOpenSSL takes the static libraries by the names it
# uses for mingw (SSL_EAY, LIB_EAY).
# protocols HTTP(S) and SMTP(S) only. HTTP stays: a Debian security patch
# makes the SMTP code call into it. No IDN (envoi converts domain names
# itself), no compression, no HTTP/2, no public suffix list, no SSH.
#
# The source is Debian's, with all its patches but the last two: those
# rename the library for the GnuTLS and NSS builds of the Debian packages,
# in the autotools files only. They are taken off again (patch -R, newest
# first) so the tree is the OpenSSL flavour's, and the build uses curl's
# CMake files, which the patches leave alone: Debian's changes to
# configure.ac and Makefile.am would need autoreconf, and CMake gives a
# relocatable CURL package besides.
build_curl() {
  local src=$1 p
  for p in 99_nss 90_gnutls; do
    grep -qx "$p.patch" "$src/debian/patches/series" || die "curl: no $p.patch in debian/patches/series"
    patch -d "$src" -R -p1 -s <"$src/debian/patches/$p.patch"
  done
  cross_cmake "$src" "$src/build-windows" \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DPICKY_COMPILER=OFF \
    -DCURL_USE_SCHANNEL=OFF -DCURL_USE_OPENSSL=ON -DOPENSSL_USE_STATIC_LIBS=ON \
    -DOPENSSL_INCLUDE_DIR="$stage$prefix/include" \
    -DSSL_EAY="$stage$prefix/lib/libssl.a" -DLIB_EAY="$stage$prefix/lib/libcrypto.a" \
    -DCURL_WINDOWS_SSPI=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF \
    -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON \
    -DENABLE_THREADED_RESOLVER=ON -DENABLE_ARES=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_ZLIB=OFF -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_DISABLE_FTP=ON -DCURL_DISABLE_FILE=ON \
    -DCURL_DISABLE_TELNET=ON -DCURL_DISABLE_DICT=ON -DCURL_DISABLE_TFTP=ON -DCURL_DISABLE_RTSP=ON \
    -DCURL_DISABLE_POP3=ON -DCURL_DISABLE_IMAP=ON -DCURL_DISABLE_GOPHER=ON -DCURL_DISABLE_MQTT=ON \
    -DCURL_DISABLE_SMB=ON
  make -j"$jobs" -C "$src/build-windows"
  DESTDIR="$stage" cmake --install "$src/build-windows"
  rm -f "$stage$prefix/bin/curl-config"
  rmdir "$stage$prefix/bin" 2>/dev/null || true
  grep -q '^#define USE_OPENSSL 1' "$src/build-windows/lib/curl_config.h" || die "curl: built without OpenSSL"
  if grep -q '^#define USE_SCHANNEL 1' "$src/build-windows/lib/curl_config.h"; then
    die "curl: built with Schannel beside OpenSSL"
  fi
  grep -q '^#define USE_THREADS_WIN32 1' "$src/build-windows/lib/curl_config.h" ||
    die "curl: built without the threaded resolver"
  # curl's own .pc names the compiler's implicit libraries and lacks
  # CURL_STATICLIB: this one is for a static-only prefix, so the system
  # libraries libcurl needs are on its Libs line.
  write_pc libcurl "libcurl (static, OpenSSL)" "$(sed -n 's/^#define LIBCURL_VERSION "\(.*\)"/\1/p' \
    "$src/include/curl/curlver.h")" "-lcurl -lssl -lcrypto -lws2_32 -lgdi32 -lcrypt32 -lbcrypt -ladvapi32 -luser32 -lwinmm" "-DCURL_STATICLIB"
}

# Crypto++ as its own makefile builds it for mingw, as one static library,
# with its headers where Debian puts them (included as <cryptopp/...>). The
# whole library, not the few objects envoi needs: the list of those would
# have to follow every change to envoi. Windows 10 is the target (the
# makefile would otherwise set XP). Its random number generator calls
# bcrypt.
build_cryptopp() {
  local src=$1
  make -C "$src" -j"$jobs" static CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib \
    CXXFLAGS="-DNDEBUG -O2 -pipe -D_WIN32_WINNT=0x0A00"
  mkdir -p "$stage$prefix/include/cryptopp" "$stage$prefix/lib"
  cp "$src"/*.h "$stage$prefix/include/cryptopp/"
  ln -s cryptopp "$stage$prefix/include/crypto++"
  cp "$src/libcrypto++.a" "$stage$prefix/lib/"
  write_pc libcrypto++ "Crypto++ class library (static)" "${cryptopp_version%%+*}" "-lcrypto++ -lbcrypt" ""
}

# libunbound, the DNSSEC validator, static, against the OpenSSL above; the
# library and its header only (no server, no tools, no manual pages). It
# uses Winsock and Windows' own threads (no pthreads), so that
# ub_ctx_async runs its queries on a thread, never in a process of their
# own. configure looks for expat.h even for the library alone, which never
# uses it: an empty one stands in. No GOST: OpenSSL has no engine for it.
build_unbound() {
  local src=$1
  mkdir -p "$work/expat/include"
  : >"$work/expat/include/expat.h"
  (
    cd "$src"
    ./configure --build="$(gcc -dumpmachine)" --host=$host --prefix="$prefix" \
      --with-libunbound-only --disable-gost --disable-shared --enable-static \
      --disable-flto --disable-rpath --with-ssl="$stage$prefix" --with-libexpat="$work/expat" \
      CC=$host-gcc-posix CFLAGS="-O2 -pipe" CPPFLAGS= LDFLAGS=
    grep -q '^#define USE_WINSOCK 1' config.h || die "unbound: configured without Winsock"
    grep -q '^#define HAVE_SSL' config.h || die "unbound: configured without OpenSSL"
    if grep -q '^#define HAVE_PTHREAD 1' config.h; then
      die "unbound: configured with pthreads, not Windows threads"
    fi
    make -j"$jobs" lib
    mkdir -p "$stage$prefix/include" "$stage$prefix/lib"
    cp libunbound/unbound.h "$stage$prefix/include/"
    cp .libs/libunbound.a "$stage$prefix/lib/"
  )
}

# GoogleTest and GoogleMock, with their CMake package (find_package(GTest)).
build_gtest() {
  local src=/usr/src/googletest
  cross_cmake "$src" "$work/googletest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  make -j"$jobs" -C "$work/googletest"
  DESTDIR="$stage" cmake --install "$work/googletest"
}

# write_pc NAME DESCRIPTION VERSION LIBS CFLAGS
write_pc() {
  mkdir -p "$stage$prefix/lib/pkgconfig"
  cat >"$stage$prefix/lib/pkgconfig/$1.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $1
Description: $2
Version: $3
Libs: -L\${libdir} $4
Cflags: -I\${includedir} $5
EOF
}

recipe_functions=(cross_cmake build_openssl build_idn2 build_curl build_cryptopp build_unbound build_gtest
  write_pc)
toolchain=$(dpkg-query -W -f='${Package}=${Version}\n' gcc-mingw-w64-x86-64-posix \
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 cmake make)
recipe=$({ declare -f "${recipe_functions[@]}"; echo "$host $toolchain"; } | sha256sum | cut -c1-12)
key="openssl-${openssl_version}_curl-${curl_version}_idn2-${idn2_version}_cryptopp-${cryptopp_version}_unbound-${unbound_version}_gtest-${gtest_version}_${recipe}"
prefix=$cache_root/$key
# What a finished build holds; a folder without all of it is rebuilt.
expected=(lib/libssl.a lib/libcrypto.a include/openssl/ssl.h lib/libcurl.a lib/libidn2.a lib/libcrypto++.a
  lib/libunbound.a lib/libgtest.a lib/libgmock.a
  lib/pkgconfig/libcurl.pc lib/pkgconfig/libidn2.pc lib/pkgconfig/libcrypto++.pc
  lib/cmake/GTest/GTestConfig.cmake include/curl/curl.h include/idn2.h include/cryptopp/blowfish.h
  include/unbound.h)

complete() {
  local f
  [ -f "$prefix/.complete" ] && [ "$(head -n 1 "$prefix/.complete")" = "$key" ] || return 1
  for f in "${expected[@]}"; do [ -e "$prefix/$f" ] || return 1; done
}

# step NAME COMMAND...: runs the command with its output in a log, and says
# how long it took; on a failure, shows the end of the log and stops. The
# command runs as a job of its own: in the condition of an `if` (or left of
# a ||), bash would ignore set -e all through the functions it calls.
step() {
  local name=$1 start=$SECONDS rc=0
  shift
  "$@" >"$logs/$name.log" 2>&1 &
  wait $! || rc=$?
  if [ "$rc" != 0 ]; then
    tail -n 40 "$logs/$name.log" >&2
    die "$name failed; its log is $logs/$name.log (the build folder $work stays for a look)"
  fi
  echo "   $name: $((SECONDS - start)) s"
  echo "$name $((SECONDS - start)) s" >>"$logs/times"
}

build_libraries() {
  say "Building the Windows libraries (some 10 minutes on 2 cores) into $prefix"
  # Long compiles: behind other work on the machine (this shell and all it starts).
  renice -n 10 -p $$ >/dev/null || true
  # Leftovers of builds that were stopped; none is running, as this one holds the lock.
  rm -rf "$cache_root"/.work-* "$prefix"
  work=$(mktemp -d "$cache_root/.work-XXXXXX")
  stage=$work/stage
  logs=$work/logs
  mkdir -p "$work/src" "$logs"
  (cd "$work/src" && step sources flock "$apt_dir/.lock" apt-get "${apt_opts[@]}" source -q \
    "openssl=$openssl_version" "curl=$curl_version" "libidn2=$idn2_version" "libcrypto++=$cryptopp_version" \
    "unbound=$unbound_version" </dev/null)
  step openssl build_openssl "$work/src/openssl-${openssl_version%-*}"
  step libidn2 build_idn2 "$work/src/libidn2-${idn2_version%-*}"
  step libcurl build_curl "$work/src/curl-${curl_version%-*}"
  step crypto++ build_cryptopp "$work/src/libcrypto++-${cryptopp_version%-*}"
  step libunbound build_unbound "$work/src/unbound-${unbound_version%-*}"
  step googletest build_gtest
  local f
  for f in "${expected[@]}"; do [ -e "$stage$prefix/$f" ] || die "the build left no $f"; done
  # The folder is complete: in place with one rename, then stamped.
  mv -T "$stage$prefix" "$prefix"
  {
    echo "$key"
    echo "built $(date -u +%FT%TZ) by scripts/windows.sh"
    echo "$toolchain"
    cat "$logs/times"
  } >"$prefix/.complete.partial"
  mv "$prefix/.complete.partial" "$prefix/.complete"
  rm -rf "$work"
}

mkdir -p "$cache_root"
exec 8>"$cache_root/.lock"
if ! complete; then
  flock 8
  complete || build_libraries
fi
# Unlocked (and closed, so that no program started from here keeps it).
exec 8>&-
say "Windows libraries: $prefix"

# --- envoi ---------------------------------------------------------------
wineprefix=$cache_root/wine
# configure_build FOLDER ARGS...: configures envoi for Windows in FOLDER.
configure_build() {
  local folder=$1
  shift
  local args=(-S . -B "$folder" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake"
    -DENVOI_WINDOWS_PREFIX="$prefix" -DENVOI_WINEPREFIX="$wineprefix"
    -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@")
  if [ -n "${PASSWORD_KEY_FILE:-}" ]; then
    args+=(-DPASSWORD_KEY_FILE="$(realpath "$PASSWORD_KEY_FILE")")
  fi
  # A build folder configured with other libraries starts afresh: CMake keeps
  # what it found in them. Its password key (password.key) stays.
  if [ -f "$folder/CMakeCache.txt" ] &&
     ! grep -qxF "ENVOI_WINDOWS_PREFIX:PATH=$prefix" "$folder/CMakeCache.txt"; then
    args+=(--fresh)
  fi
  nice -n 10 cmake "${args[@]}" >/dev/null
}

# The programs to ship: no tests.
say "Building envoi for Windows in $build"
configure_build "$build" -DBUILD_TESTING=OFF
nice -n 10 cmake --build "$build" -j"$jobs"

programs=("$build/envoi.exe" "$build/envoi-token.exe")
list=$(IFS=';'; echo "${programs[*]}")
cmake -DOBJDUMP=$host-objdump -DSYSROOT=/usr/$host "-DPROGRAMS=$list" -P packaging/windows/check_imports.cmake

zip=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake").zip
(cd "$build" && rm -f "$zip" "$zip.sha256" && cpack -G ZIP >/dev/null)
[ -f "$build/$zip" ] || die "cpack made no $build/$zip"
# Its SHA-256 sum beside it (CPACK_PACKAGE_CHECKSUM), checked as a receiver would.
(cd "$build" && sha256sum --check --quiet "$zip.sha256") || die "$build/$zip.sha256 does not match"
say "Package: $build/$zip, its SHA-256 sum in $zip.sha256"
unzip -l "$build/$zip" | sed -n '4,$p' | head -n -2

if [ "$run_tests" = 1 ]; then
  # The same sources with the tests, in a folder of their own. A Linux build
  # beside it (./build) is what the tests compare the wire form of a body with.
  test_build=$build-test
  linux=()
  [ -x build/envoi ] && linux=(-DENVOI_LINUX_BIN="$PWD/build/envoi")
  # The test discovery runs the test program under wine while building: the
  # wine prefix is made before, once (some seconds; cmake/wine.sh would make
  # it on first use, within the discovery's time limit).
  say "Wine prefix: $wineprefix"
  [ -e "$wineprefix/.ready" ] || cmake/wine.sh "$wineprefix" cmd /c exit </dev/null
  say "Building the Windows test build in $test_build"
  configure_build "$test_build" -DBUILD_TESTING=ON "${linux[@]}"
  nice -n 10 cmake --build "$test_build" -j"$jobs"
  say "Tests (Windows programs under wine)"
  (cd "$test_build" && ctest --output-on-failure -j"$jobs" </dev/null)
fi
say "Done in $((SECONDS - started)) s"

#!/bin/sh
# Runs a Windows program under wine: wine.sh WINEPREFIX PROGRAM [ARGUMENTS...]
# The 64-bit loader is called directly (the `wine` front end wants the 32-bit
# one too). No display and no debugging channels: console programs only, and
# their own output alone. The wine prefix is made on first use, once even
# when several programs start together, and without the .NET and HTML
# engines' installers (they would ask to download).
set -eu
if [ $# -lt 2 ]; then
  echo "usage: $0 WINEPREFIX PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi
WINEPREFIX=$1
shift
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY
# Wine turns file names and the command line into Unix bytes, and back, in
# the character set of the locale: UTF-8, whatever the caller runs under, or
# every name outside ASCII would be lost on the way.
export LC_ALL=C.UTF-8
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
[ -x "$server" ] || server=wineserver

mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -e "$WINEPREFIX/.ready" ]; then
    if ! "$wine" wineboot --init </dev/null >"$WINEPREFIX.log" 2>&1 9>&- ||
       ! "$server" -w; then
      echo "$0: cannot make the wine prefix $WINEPREFIX (see $WINEPREFIX.log)" >&2
      exit 1
    fi
    touch "$WINEPREFIX/.ready"
  fi
  # A wine server that stays 15 seconds after its last program ends, so
  # that it serves the programs that follow. Wine starts its background
  # programs with the first program a server sees, and they keep that
  # program's output open as long as the server lives: a caller waiting
  # for the end of the output (CTest) would wait for them. So a new server
  # gets a first program here, apart from any output. Where a server
  # already runs, `wineserver -p` stops at once with a failure.
  if "$server" -p15 </dev/null >/dev/null 2>&1 9>&-; then
    "$wine" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"
exec "$wine" "$@"

#!/usr/bin/env bash
# The benchmark in one command: installs what it needs, builds envoi and the
# reference sender, then prints the tables (Markdown) on standard output and its
# progress on standard error. Takes several minutes; runs as root (it makes a
# network namespace). Options go to bench/bench.py, e.g. --reps 3 or
# --sections plain,attach; see bench/bench.py --help.
set -euo pipefail
cd "$(dirname "$0")/.."

# smtp-sink and smtp-source come with postfix. Only the two test programs are
# used: the mail system itself is left unconfigured and is never started.
if ! dpkg-query -W -f='${Status}' postfix 2>/dev/null | grep -q "install ok installed"; then
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  echo "postfix postfix/main_mailer_type select No configuration" | $sudo debconf-set-selections
  was_running=$(pgrep -x master >/dev/null && echo yes || echo no)
  scripts/deps.sh postfix
  if command -v systemctl >/dev/null; then $sudo systemctl disable --quiet postfix 2>/dev/null || true; fi
  if [ "$was_running" = no ] && [ -x /usr/sbin/postfix ] && $sudo postfix status 2>/dev/null; then
    $sudo postfix stop || true
  fi
fi
scripts/deps.sh curl time
scripts/build.sh >/dev/null

mkdir -p build/bench
c++ -std=c++17 -O2 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -I. \
  bench/minimal_sender.cpp -o build/bench/minimal_sender $(pkg-config --libs libcurl)

exec /usr/bin/python3 bench/bench.py "$@"

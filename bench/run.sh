#!/usr/bin/env bash
# The benchmark in one command: installs what it needs, builds envoi and the
# reference sender, then prints the tables (Markdown) on standard output and its
# progress on standard error. Takes several minutes; runs as root (it makes a
# network namespace). Options go to bench/bench.py, e.g. --reps 3 or
# --sections plain,attach; see bench/bench.py --help.
set -euo pipefail
cd "$(dirname "$0")/.."

# smtp-sink and smtp-source come with postfix, which scripts/deps.sh installs
# unconfigured (the machine's mail system is never started) unless another mail
# server is installed; the GNU time program measures peak memory; nsd and ldns's
# tools serve and sign the dane section's zones.
scripts/deps.sh curl time nsd ldnsutils dns-root-data
if ! command -v smtp-sink >/dev/null || ! command -v smtp-source >/dev/null; then
  echo "bench: smtp-sink and smtp-source (package postfix) are needed" >&2
  exit 1
fi
scripts/build.sh >/dev/null

mkdir -p build/bench
c++ -std=c++17 -O2 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -I. \
  bench/minimal_sender.cpp -o build/bench/minimal_sender $(pkg-config --libs libcurl)

exec /usr/bin/python3 bench/bench.py "$@"

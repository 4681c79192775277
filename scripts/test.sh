#!/usr/bin/env bash
# One command for every test: installs what is missing, builds, runs the
# unit and end-to-end tests. End-to-end tests create network namespaces, so
# this runs as root (or through sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
cd build
ctest --output-on-failure -j2 "$@"

#!/usr/bin/env bash
# Configures and builds envoi and its tests into ./build. Arguments go to
# `cmake --build`, e.g. `--target envoi`.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build build -j"$(nproc)" "$@"

#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a bounded time, starting
# from the seed corpus in fuzz/corpus. Usage: scripts/fuzz.sh [seconds per harness]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${FUZZ_SECONDS:-30}}
scripts/deps.sh clang-14 libclang-rt-14-dev
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DENVOI_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for harness in build-fuzz/*_fuzz; do
  name=$(basename "$harness" _fuzz)
  mkdir -p "$work/$name"
  echo "fuzzing $name for ${seconds}s"
  # New inputs go to the scratch corpus; the seeds in the repository stay as they are.
  if ! "$harness" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$work/$name-" -print_final_stats=0 \
      "$work/$name" "fuzz/corpus/$name" >"$work/$name.log" 2>&1; then
    echo "fuzzer $name found a problem:" >&2
    tail -40 "$work/$name.log" >&2
    for crash in "$work/$name"-*; do
      [ -e "$crash" ] && { echo "input (base64):" >&2; base64 "$crash" >&2; }
    done
    status=1
  fi
  grep -E "^Done [0-9]+ runs" "$work/$name.log" || true
done
exit "$status"

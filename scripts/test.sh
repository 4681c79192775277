#!/usr/bin/env bash
# One command for every test: installs what is missing, builds, runs the unit
# and end-to-end tests, cross-builds for Windows and runs its tests under wine,
# then the whole suite again built with AddressSanitizer and
# UndefinedBehaviorSanitizer, then each fuzzer for a bounded time; the full
# run also checks that the C++ sources are formatted as .clang-format says.
# End-to-end tests create network namespaces, so this runs as root.
# ENVOI_QUICK=1 leaves out the tests labelled slow and stops after the first
# suite (Linux only);
# FUZZ_SECONDS sets the fuzzing time.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
# apt-get's output goes to a log (every stage's set-up); a failed step shows its
# last lines.
export DEPS_LOG=${DEPS_LOG:-$PWD/build/deps.log}
scripts/deps.sh clang-14 libclang-rt-14-dev clang-format
scripts/build.sh
if [ "${ENVOI_QUICK:-0}" = 1 ]; then
  (cd build && ctest --output-on-failure -j2 -LE slow "$@")
  exit 0
fi
(cd build && ctest --output-on-failure -j2 "$@")
echo "== formatting (.clang-format)"
scripts/format_check.sh
echo "== Windows: the cross-build, its unit tests and end-to-end tests under wine"
scripts/windows.sh --test
echo "== the suite again, under AddressSanitizer and UndefinedBehaviorSanitizer"
scripts/sanitize.sh "$@"
echo "== fuzzing"
scripts/fuzz.sh "${FUZZ_SECONDS:-30}"

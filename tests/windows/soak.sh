#!/usr/bin/env bash
# Runs the Windows suite (a test build's ctest: the unit tests and the
# end-to-end modules under wine) RUNS times in a row while two CPU-bound jobs
# keep both cores busy, and stops at the first run that fails. Usage:
#
#   tests/windows/soak.sh [RUNS] [TEST_BUILD] [-- CTEST_ARGUMENTS...]
#
# RUNS defaults to 10, TEST_BUILD to build-windows-test (made by
# `scripts/windows.sh --test`); arguments after -- go to ctest, for instance
# `-- -R windows.test_win_tls` for one module. Each run's output is kept in
# TEST_BUILD/soak/run-N.log. The load jobs run at the normal priority, the
# suite at SOAK_NICE: 0 by default, so that the jobs stand beside it; 10
# puts it behind them, as a machine's own builds may (some ten times slower
# under wine). The jobs end however the script ends. Exit status: 0 when
# every run passed.
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=10
build="build-windows-test"
ctest_args=()
positional=0
while (($#)); do
  if [ "$1" = "--" ]; then
    shift
    ctest_args=("$@")
    break
  fi
  case $positional in
    0) runs=$1 ;;
    1) build=$1 ;;
    *) echo "usage: $0 [RUNS] [TEST_BUILD] [-- CTEST_ARGUMENTS...]" >&2; exit 2 ;;
  esac
  positional=$((positional + 1))
  shift
done
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "soak.sh: RUNS must be a positive number: $runs" >&2
  exit 2
fi
[ -f "$build/CTestTestfile.cmake" ] ||
  { echo "soak.sh: no test build in $build (run scripts/windows.sh --test first)" >&2; exit 2; }

load=()
stop_load() {
  local pid
  for pid in "${load[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  load=()
}
trap stop_load EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
for _ in 1 2; do
  nice -n 0 sh -c 'while :; do :; done' &
  load+=($!)
done

logs=$build/soak
mkdir -p "$logs"
started=$SECONDS
for ((run = 1; run <= runs; run++)); do
  log=$logs/run-$run.log
  begun=$SECONDS
  if (cd "$build" && nice -n "${SOAK_NICE:-0}" ctest --output-on-failure -j2 "${ctest_args[@]}" </dev/null) \
    >"$log" 2>&1; then
    echo "soak: run $run of $runs passed in $((SECONDS - begun)) s"
  else
    echo "soak: run $run of $runs FAILED after $((SECONDS - begun)) s; its output: $log"
    grep -E '^[0-9]+% tests passed|\(Failed\)|\(Timeout\)|\*\*\*' "$log" || true
    exit 1
  fi
done
echo "soak: $runs runs passed in $((SECONDS - started)) s with two CPU-bound jobs beside them"
